// Calls into the shell through window.__PELLUM__, logging every outcome so that a developer with
// the page console open can follow what the page asked and what came back.
"use strict";
(function () {
  const api = window.__PELLUM__;
  const missing = "the shell's script interface is not available on this page";

  function call(name, args) {
    if (!api) {
      console.info("pellum:", name, "->", missing);
      return Promise.reject(missing);
    }
    return api.core.invoke(name, args || {}).then(
      (result) => {
        console.info("pellum:", name, "->", result);
        return result;
      },
      (error) => {
        console.info("pellum:", name, "->", error);
        throw typeof error === "string" ? error : String(error);
      });
  }

  function listen(name, handler) {
    if (!api) return Promise.resolve(() => {});
    return api.event.listen(name, (event) => {
      console.info("pellum: event", name, event.payload);
      handler(event.payload);
    }).catch((error) => {
      console.info("pellum: listen", name, "->", error);
    });
  }

  // Shows a text in an output line; errors are marked so that they stand out.
  function show(id, text, isError) {
    const el = document.getElementById(id);
    el.textContent = text;
    el.classList.toggle("error", Boolean(isError));
  }

  // Runs a command and shows its outcome (or its error text) in an output line.
  function run(id, name, args, describe) {
    return call(name, args).then(
      (result) => {
        show(id, describe ? describe(result) : "done");
        return result;
      },
      (error) => {
        show(id, error, true);
        throw error;
      });
  }

  const route = () => (location.hash.startsWith("#/quick") ? "quick" : "main");
  window.addEventListener("hashchange", () => location.reload());
  // The page's own load is logged too, so that its start-up can be followed (and timed) the same
  // way in any program that shows it.
  window.addEventListener("load", () => console.info("pellum: page loaded"));

  window.PellumBridge = { call, listen, show, run, route };
})();
