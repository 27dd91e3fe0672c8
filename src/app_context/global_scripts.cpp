#include "app_context/global_scripts.h"

namespace pellum::app_context {

// Calls travel through the native __PELLUM_CHANNEL__(command, args as JSON text, done) that the
// shell defines on the main frame of its pages; done gets {"ok": value} or {"err": text} as JSON
// text, so a rejection carries the plain error text.
const std::string_view CORE_SCRIPT = R"JS((function () {
  'use strict';
  if (window.__PELLUM__) return;
  var channel = window.__PELLUM_CHANNEL__;
  var post = typeof channel === 'function' ? channel : null;

  function invoke(cmd, args) {
    if (!post) return Promise.reject('the command channel is not available');
    var text;
    try {
      text = JSON.stringify(args === undefined ? {} : args);
    } catch (e) {
      return Promise.reject(String(e));
    }
    if (text === undefined) text = 'null';
    return new Promise(function (resolve, reject) {
      post(String(cmd), text, function (reply) {
        var answer;
        try {
          answer = JSON.parse(reply);
        } catch (e) {
          reject(String(e));
          return;
        }
        if (Object.prototype.hasOwnProperty.call(answer, 'err')) reject(answer.err);
        else resolve(answer.ok);
      });
    });
  }

  var listeners = new Map();
  var nextId = 1;

  function listen(event, handler) {
    if (typeof handler !== 'function') return Promise.reject('handler must be a function');
    var id = nextId++;
    listeners.set(id, { event: String(event), handler: handler });
    return invoke('plugin:event|listen', { event: String(event), handler: id }).then(
      function () {
        return function unlisten() {
          if (!listeners.delete(id)) return Promise.resolve();
          return invoke('plugin:event|unlisten', { event: String(event), eventId: id });
        };
      },
      function (error) {
        listeners.delete(id);
        throw error;
      });
  }

  function dispatch(event, payload) {
    listeners.forEach(function (entry, id) {
      if (entry.event !== event) return;
      try {
        entry.handler({ event: event, id: id, payload: payload });
      } catch (e) {
        console.error(e);
      }
    });
  }
  // The native side calls this to deliver an emission; not part of the page's interface.
  Object.defineProperty(window, '__PELLUM_DISPATCH__', { value: dispatch });

  var pellum = {
    core: { invoke: invoke },
    event: {
      listen: listen,
      emit: function (event, payload) {
        return invoke('plugin:event|emit', { event: String(event), payload: payload === undefined ? null : payload });
      },
      emitTo: function (label, event, payload) {
        return invoke('plugin:event|emit_to', { target: String(label), event: String(event), payload: payload === undefined ? null : payload });
      }
    }
  };
  Object.defineProperty(window, '__PELLUM__', { value: pellum, enumerable: true });
})();
)JS";

const std::string_view DIALOG_SCRIPT = R"JS((function () {
  'use strict';
  var pellum = window.__PELLUM__;
  if (!pellum) return;
  function call(command, args) { return pellum.core.invoke('plugin:dialog|' + command, args); }
  function messageArgs(message, options) {
    if (typeof options === 'string') options = { title: options };
    options = options || {};
    return { message: String(message), title: options.title, kind: options.kind,
             okLabel: options.okLabel, cancelLabel: options.cancelLabel };
  }
  pellum.dialog = {
    open: function (options) { return call('open', { options: options || {} }); },
    save: function (options) { return call('save', { options: options || {} }); },
    message: function (message, options) { return call('message', messageArgs(message, options)); },
    ask: function (message, options) { return call('ask', messageArgs(message, options)); },
    confirm: function (message, options) { return call('confirm', messageArgs(message, options)); }
  };
})();
)JS";

const std::string_view GLOBAL_SHORTCUT_SCRIPT = R"JS((function () {
  'use strict';
  var pellum = window.__PELLUM__;
  if (!pellum) return;
  function list(shortcuts) { return Array.isArray(shortcuts) ? shortcuts.map(String) : [String(shortcuts)]; }
  function call(command, args) { return pellum.core.invoke('plugin:global-shortcut|' + command, args); }
  pellum.globalShortcut = {
    register: function (shortcuts) { return call('register', { shortcuts: list(shortcuts) }); },
    unregister: function (shortcuts) { return call('unregister', { shortcuts: list(shortcuts) }); },
    isRegistered: function (shortcut) { return call('is_registered', { shortcut: String(shortcut) }); }
  };
})();
)JS";

const std::string_view NOTIFICATION_SCRIPT = R"JS((function () {
  'use strict';
  var pellum = window.__PELLUM__;
  if (!pellum) return;
  function call(command, args) { return pellum.core.invoke('plugin:notification|' + command, args || {}); }
  pellum.notification = {
    isPermissionGranted: function () { return call('is_permission_granted'); },
    requestPermission: function () { return call('request_permission'); },
    notify: function (options) {
      if (typeof options === 'string') options = { title: options };
      return call('notify', { options: options || {} });
    }
  };
})();
)JS";

// Besides the open wrapper: links meant for a new browsing context ("_blank") that point at
// the web, mail or telephone open in the system's handler instead of inside the shell.
const std::string_view SHELL_SCRIPT = R"JS((function () {
  'use strict';
  var pellum = window.__PELLUM__;
  if (!pellum) return;
  pellum.shell = {
    open: function (path, openWith) {
      var args = { path: String(path) };
      if (openWith !== undefined) args['with'] = String(openWith);
      return pellum.core.invoke('plugin:shell|open', args);
    }
  };
  var external = /^(https?:\/\/|mailto:|tel:)/;
  window.addEventListener('click', function (event) {
    if (event.defaultPrevented) return;
    var target = event.target;
    if (!target || typeof target.closest !== 'function') return;
    var link = target.closest('a');
    if (!link || link.target !== '_blank') return;
    var href = link.href;
    if (typeof href !== 'string' || href === '' || !external.test(href)) return;
    event.preventDefault();
    pellum.shell.open(href).catch(function (error) { console.error(error); });
  });
})();
)JS";

const std::string_view UPDATER_SCRIPT = R"JS((function () {
  'use strict';
  var pellum = window.__PELLUM__;
  if (!pellum) return;
  function call(command, args) { return pellum.core.invoke('plugin:updater|' + command, args || {}); }
  pellum.updater = {
    check: function (options) { return call('check', options || {}); },
    download: function (rid) { return call('download', { rid: rid }); },
    install: function (rid) { return call('install', { rid: rid }); }
  };
})();
)JS";

std::vector<std::string> global_scripts() {
  return {std::string(CORE_SCRIPT),         std::string(DIALOG_SCRIPT),
          std::string(GLOBAL_SHORTCUT_SCRIPT), std::string(NOTIFICATION_SCRIPT),
          std::string(SHELL_SCRIPT),        std::string(UPDATER_SCRIPT),
          std::string(PATH_SCRIPT),         std::string(IMAGE_SCRIPT),
          std::string(MENU_SCRIPT),         std::string(TRAY_SCRIPT)};
}

}  // namespace pellum::app_context
