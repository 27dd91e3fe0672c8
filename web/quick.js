// The quick-entry page ("#/quick"): Enter hands the text to the main window, Escape dismisses.
"use strict";
(function () {
  const { call, listen, show, route } = window.PellumBridge;
  if (route() !== "quick") return;

  document.getElementById("quick-page").hidden = false;
  document.title = "Pellum quick entry";
  const field = document.getElementById("quick-text");
  const ready = () => {
    field.value = "";
    show("quick-out", "");
    field.focus();
  };

  document.getElementById("quick-form").addEventListener("submit", (event) => {
    event.preventDefault();
    const text = field.value;
    if (!text.trim()) return;
    call("quick_submit", { text }).then(() => { field.value = ""; }, (error) => show("quick-out", error, true));
  });
  field.addEventListener("keydown", (event) => {
    if (event.key !== "Escape") return;
    event.preventDefault();
    call("quick_hide").catch((error) => show("quick-out", error, true));
  });

  listen("quick-shown", ready);
  ready();
})();
