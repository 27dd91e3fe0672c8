// The main status page: readiness, session, updates, quick shortcut, links, downloads and the
// browser pane. Every control shows its command's result or error text beside it.
"use strict";
(function () {
  const { call, listen, show, run, route } = window.PellumBridge;
  if (route() !== "main") return;
  document.getElementById("main-page").hidden = false;
  const $ = (id) => document.getElementById(id);
  const on = (id, type, handler) => $(id).addEventListener(type, handler);
  const ignore = () => {};

  // The newest entries only: a shell left running for days would otherwise grow the list without end.
  const ACTIVITY_KEPT = 200;
  function activity(text) {
    const item = document.createElement("li");
    item.textContent = new Date().toLocaleTimeString() + "  " + text;
    const list = $("activity");
    list.prepend(item);
    while (list.children.length > ACTIVITY_KEPT) list.lastElementChild.remove();
  }

  // ---- shell readiness ---------------------------------------------------------------------
  function setStatus(text, kind) {
    const badge = $("shell-status");
    badge.textContent = text;
    badge.className = "badge" + (kind ? " " + kind : "");
  }
  // The local secret in the reply is for talking to the agent; it is never shown.
  function showInfo(info) {
    $("agent-url").textContent = info.agentdUrl;
    $("agent-managed").textContent = info.managed ? "yes" : "no";
    setStatus("ready", "ready");
    show("shell-message", "");
  }
  listen("shell-ready", showInfo);
  listen("shell-error", (error) => {
    setStatus("error", "error");
    show("shell-message", error.code + ": " + error.message, true);
    activity("shell error " + error.code);
  });
  listen("agentd-crashed", () => {
    setStatus("agent restarting", "error");
    activity("agent stopped; the shell restarts it");
  });
  call("wait_shell_ready").then(showInfo, (error) => {
    setStatus("error", "error");
    show("shell-message", error, true);
  });

  // ---- session ------------------------------------------------------------------------------
  let signInPoll = null;
  function refreshSession() {
    return call("get_managed_session_token").then(
      (token) => {
        const signedIn = typeof token === "string" && token.length > 0;
        $("session-state").textContent = signedIn ? "signed in" : "not signed in";
        if (signedIn && signInPoll) {
          clearInterval(signInPoll);
          signInPoll = null;
          show("session-out", "signed in");
        }
        return signedIn;
      },
      (error) => {
        $("session-state").textContent = "unknown";
        show("session-out", error, true);
      });
  }
  on("sign-in", "click", () => {
    run("session-out", "start_managed_sign_in", {}, () => "continue in the browser window")
      .then((start) => call("open_external", { url: start.login_url }))
      .then(() => {
        // The sign-in finishes in the browser; watch for the session for as long as it may take.
        clearInterval(signInPoll);
        const until = Date.now() + 10 * 60 * 1000;
        signInPoll = setInterval(() => {
          if (Date.now() > until) clearInterval(signInPoll);
          refreshSession();
        }, 3000);
      })
      .catch((error) => show("session-out", error, true));
  });
  on("sign-out", "click", () =>
    run("session-out", "clear_managed_session", {}, () => "signed out").then(refreshSession, ignore));
  on("session-refresh", "click", refreshSession);
  window.addEventListener("focus", refreshSession);
  refreshSession();

  // ---- updates ------------------------------------------------------------------------------
  call("get_update_channel").then(
    (channel) => { $("update-channel").value = channel; },
    (error) => show("update-out", error, true));
  on("update-channel", "change", (event) =>
    run("update-out", "set_update_channel", { channel: event.target.value },
        () => "channel " + event.target.value)
      .catch(() => call("get_update_channel").then((channel) => { event.target.value = channel; }, ignore)));
  on("update-check", "click", () =>
    run("update-out", "check_for_update", {}, (update) =>
      update ? "version " + update.version + " is available" + (update.notes ? ": " + update.notes : "")
             : "up to date").catch(ignore));
  on("update-download", "click", () =>
    run("update-out", "download_update", {}, () => "downloaded; ready to install").catch(ignore));
  on("update-install", "click", () =>
    run("update-out", "install_update", {}, () => "installing…").catch(ignore));
  on("update-clear", "click", () =>
    run("update-out", "clear_pending_update", {}, () => "pending update discarded").catch(ignore));

  // ---- quick shortcut -----------------------------------------------------------------------
  function showShortcut(status) {
    $("shortcut-enabled").checked = status.enabled;
    $("shortcut-accelerator").value = status.accelerator;
    const state = status.registered ? "registered" : status.enabled ? "not registered" : "off";
    show("shortcut-out", status.error ? state + ": " + status.error : state, Boolean(status.error));
  }
  call("get_quick_shortcut").then(showShortcut, (error) => show("shortcut-out", error, true));
  on("shortcut-apply", "click", () =>
    call("set_quick_shortcut", {
      enabled: $("shortcut-enabled").checked,
      accelerator: $("shortcut-accelerator").value,
    }).then(showShortcut, (error) => show("shortcut-out", error, true)));

  // ---- links and downloads ------------------------------------------------------------------
  on("link-reader", "click", (event) => {
    event.preventDefault();
    const link = event.currentTarget;
    run("links-out", "open_in_app", { url: link.href, title: link.dataset.title },
        () => "opened in the reader").catch(ignore);
  });
  on("link-external", "click", (event) => {
    event.preventDefault();
    run("links-out", "open_external", { url: event.currentTarget.href },
        () => "opened in the browser").catch(ignore);
  });
  on("download", "click", () => {
    const text = "Saved by Pellum at " + new Date().toISOString() + "\n";
    const data = Array.from(new TextEncoder().encode(text));
    run("links-out", "save_download", { filename: "pellum-sample.txt", data },
        (path) => "saved to " + path).catch(ignore);
  });

  listen("scheduled-task-completed", (task) =>
    activity("task " + task.name + " " + task.status + (task.error ? ": " + task.error : "")));
  listen("quick-submit", (text) => activity("quick entry: " + text));

  // ---- browser pane -------------------------------------------------------------------------
  // The pane is a native view laid over this page; it follows the placeholder area's rectangle.
  let paneOpen = false;
  let paneVisible = true;
  function paneBounds() {
    const r = $("pane-area").getBoundingClientRect();
    return { x: r.left, y: r.top, width: r.width, height: r.height };
  }
  function paneReset() {
    paneOpen = false;
    paneVisible = true;
    $("pane-toggle").textContent = "Hide";
  }
  on("pane-form", "submit", (event) => {
    event.preventDefault();
    const url = $("pane-address").value.trim();
    if (!url) return;
    const request = paneOpen
      ? call("browser_pane_navigate", { url })
      : call("browser_pane_open", { url, bounds: paneBounds() });
    request.then(
      (normalised) => {
        paneOpen = true;
        $("pane-address").value = normalised;
        show("pane-out", "");
      },
      (error) => show("pane-out", error, true));
  });
  for (const action of ["back", "forward", "reload"]) {
    on("pane-" + action, "click", () =>
      call("browser_pane_action", { action }).catch((error) => show("pane-out", error, true)));
  }
  on("pane-toggle", "click", () => {
    const visible = !paneVisible;
    call("browser_pane_visible", { visible }).then(() => {
      paneVisible = visible;
      $("pane-toggle").textContent = visible ? "Hide" : "Show";
      if (visible) return call("browser_pane_bounds", { bounds: paneBounds() });
    }).catch((error) => show("pane-out", error, true));
  });
  on("pane-close", "click", () =>
    call("browser_pane_close").then(() => { paneReset(); show("pane-out", "closed"); },
                                    (error) => show("pane-out", error, true)));
  listen("browser-pane-url", (url) => { $("pane-address").value = url; });

  let boundsQueued = false;
  function followArea() {
    if (!paneOpen || boundsQueued) return;
    boundsQueued = true;
    requestAnimationFrame(() => {
      boundsQueued = false;
      call("browser_pane_bounds", { bounds: paneBounds() }).catch((error) => show("pane-out", error, true));
    });
  }
  new ResizeObserver(followArea).observe($("pane-area"));
  window.addEventListener("resize", followArea);
  window.addEventListener("scroll", followArea, { passive: true });
})();
