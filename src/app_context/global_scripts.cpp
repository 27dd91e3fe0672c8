/*
 * Holds the JavaScript sources that build the page-side `window.__PELLUM__` object, and hands them
 * out as strings for pages to run. CORE_SCRIPT creates the object with `core.invoke`, which sends
 * a command name and JSON-text arguments over the native channel and turns the reply into a
 * resolved or rejected Promise. It also sets up the event listener table that
 * `__PELLUM_DISPATCH__` delivers into, and the app, window and webview getters. Each of the other
 * scripts reads `window.__PELLUM__`, returns early when it is absent, and adds one area whose
 * calls go through `core.invoke` as "plugin:<area>|<command>". `global_scripts` copies every
 * source into a fresh vector with CORE_SCRIPT first. CORE_SCRIPT returns at once when `__PELLUM__`
 * already exists, because the property is defined non-writable and non-configurable and could not
 * be defined again.
 */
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

  // Getters of the application, its windows and their web views. Every function returns a
  // Promise; a failure rejects with the shell's text. Sizes and positions are in physical
  // pixels (logical ones times scaleFactor):
  //   Position: {x, y}     Size: {width, height}
  //   Monitor: {name (string or null), size: Size, position: Position,
  //             workArea: {position: Position, size: Size} (without panels and docks), scaleFactor}
  function call(area, command, args) { return invoke('plugin:' + area + '|' + command, args || {}); }
  // `label` names a window (or web view); left out, the calling page's own.
  function about(area, command) {
    return function (label) { return call(area, command, label === undefined ? {} : { label: String(label) }); };
  }

  var appHandlers = new Map();
  function appListener(event, handler) {
    if (typeof handler !== 'function') return Promise.reject('handler must be a function');
    event = String(event);
    return call('app', 'register_listener', { event: event }).then(function () {
      var handlers = appHandlers.get(event) || new Set();
      appHandlers.set(event, handlers);
      var mine = { handler: handler };
      handlers.add(mine);
      return {
        unregister: function () {
          if (!handlers.delete(mine) || handlers.size > 0) return Promise.resolve(null);
          appHandlers.delete(event);
          return call('app', 'remove_listener', { event: event });
        }
      };
    });
  }

  // name(), version(), identifier(): strings of the application ("Pellum", "0.1.0",
  // "app.vardin.desktop"); frameworkVersion(): the desktop layer's, which is built with the
  // application and carries its version; bundleType(): null, the shell's install tree is none of
  // the framework's package kinds (deb, rpm, appimage, ...); supportsMultipleWindows(): true.
  pellum.app = {
    name: function () { return call('app', 'name'); },
    version: function () { return call('app', 'version'); },
    identifier: function () { return call('app', 'identifier'); },
    frameworkVersion: function () { return call('app', 'framework_version'); },
    bundleType: function () { return call('app', 'bundle_type'); },
    supportsMultipleWindows: function () { return call('app', 'supports_multiple_windows'); },
    // registerListener(event: string, handler) -> Promise<{unregister(): Promise<null>}>: the
    // app events of phones ("back-button", ...) never happen on a desktop, so handler is never
    // called; a window's pages listen to at most 16 names of 1 to 256 bytes.
    // onBackButtonPress(handler): the same for "back-button".
    registerListener: appListener,
    onBackButtonPress: function (handler) { return appListener('back-button', handler); }
  };

  // Each takes an optional window label:
  //   title(label): string
  //   innerPosition(label), outerPosition(label): Position of the content area's and the
  //     frame's top-left corner on the screen (a hidden window: where it was last, frameless)
  //   innerSize(label), outerSize(label): Size of the content area and of the whole frame
  //   scaleFactor(label): number, physical pixels per logical one
  //   currentMonitor(label): Monitor the window is (mostly) on, or null
  //   theme(label): "light" or "dark", the desktop's colour scheme
  //   isAlwaysOnTop, isClosable, isDecorated, isEnabled, isFocused, isFullscreen, isMaximizable,
  //     isMaximized, isMinimizable, isMinimized, isResizable, isVisible (label): boolean
  //   activityName(label), sceneIdentifier(label): null (mobile systems only)
  //   toggleMaximize(label): null; maximizes the window or restores it (a window that cannot be
  //     resized stays as it is)
  // and of the screen:
  //   availableMonitors(): [Monitor]; primaryMonitor(): Monitor or null
  //   monitorFromPoint(x, y): the Monitor holding that point (physical pixels), or null
  //   cursorPosition(): Position of the pointer
  //   getAllWindows(): [label] of the open windows
  pellum.window = {
    availableMonitors: function () { return call('window', 'available_monitors'); },
    primaryMonitor: function () { return call('window', 'primary_monitor'); },
    monitorFromPoint: function (x, y) { return call('window', 'monitor_from_point', { x: x, y: y }); },
    cursorPosition: function () { return call('window', 'cursor_position'); },
    getAllWindows: function () { return call('window', 'get_all_windows'); },
    toggleMaximize: about('window', 'internal_toggle_maximize')
  };
  [['title', 'title'], ['innerPosition', 'inner_position'], ['outerPosition', 'outer_position'],
   ['innerSize', 'inner_size'], ['outerSize', 'outer_size'], ['scaleFactor', 'scale_factor'],
   ['currentMonitor', 'current_monitor'], ['theme', 'theme'], ['isAlwaysOnTop', 'is_always_on_top'],
   ['isClosable', 'is_closable'], ['isDecorated', 'is_decorated'], ['isEnabled', 'is_enabled'],
   ['isFocused', 'is_focused'], ['isFullscreen', 'is_fullscreen'], ['isMaximizable', 'is_maximizable'],
   ['isMaximized', 'is_maximized'], ['isMinimizable', 'is_minimizable'], ['isMinimized', 'is_minimized'],
   ['isResizable', 'is_resizable'], ['isVisible', 'is_visible'], ['activityName', 'activity_name'],
   ['sceneIdentifier', 'scene_identifier']].forEach(function (names) {
    pellum.window[names[0]] = about('window', names[1]);
  });

  // getAllWebviews(): [{windowLabel, label}], each window's own web view first, then those
  //   placed over it (the browser pane)
  //   position(label): Position from the window's content area; size(label): Size
  //   toggleDevtools(label): null; opens or closes a shell page's developer tools where the build
  //     has them, does nothing otherwise
  pellum.webview = {
    getAllWebviews: function () { return call('webview', 'get_all_webviews'); },
    position: about('webview', 'webview_position'),
    size: about('webview', 'webview_size'),
    toggleDevtools: about('webview', 'internal_toggle_devtools')
  };

  Object.defineProperty(window, '__PELLUM__', { value: pellum, enumerable: true });
})();
)JS";

// Adds `pellum.dialog`, whose five functions forward to "plugin:dialog|<command>". `open` and
// `save` wrap their options as `{options: ...}`, and a missing one becomes `{}`. `message`, `ask`
// and `confirm` send flat arguments built by `messageArgs`, which treats a string second argument
// as the title and coerces the message with `String`. For example, `message(42, 'Done')` sends
// `{message: "42", title: "Done"}`. The kind and label fields are still `undefined`, and
// `JSON.stringify` in `invoke` leaves them out of the text. Null or missing options give an object
// whose optional fields are all `undefined`, so only the message is sent.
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
    // open(options): a file chooser modal to the calling window. Options, each optional:
    //   title: string; defaultPath: an absolute path, a folder to open or a file whose folder
    //   opens with its name selected; directory: boolean, pick folders; multiple: boolean;
    //   filters: [{name: string, extensions: [string]}], extensions without the dot ("png",
    //   "tar.gz"), matched in any case, "*" for every file.
    // Resolves with null when the user cancels (or the window closes), else the absolute path, or
    // an array of them with `multiple`. Rejects bad options before anything shows, and while
    // another file dialog of the same window is open.
    open: function (options) { return call('open', { options: options || {} }); },
    save: function (options) { return call('save', { options: options || {} }); },
    message: function (message, options) { return call('message', messageArgs(message, options)); },
    ask: function (message, options) { return call('ask', messageArgs(message, options)); },
    confirm: function (message, options) { return call('confirm', messageArgs(message, options)); }
  };
})();
)JS";

// Adds `pellum.globalShortcut`. `register` and `unregister` accept either one shortcut or an array
// of them. `list` always turns the value into an array of strings, so `register('Ctrl+K')` sends
// `{shortcuts: ["Ctrl+K"]}` and `register(['A', 5])` sends `{shortcuts: ["A", "5"]}`.
// `isRegistered` checks a single shortcut and sends it as a string under `shortcut`, not as a
// list. If CORE_SCRIPT has not run first, the guard returns and `pellum.globalShortcut` is never
// defined.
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

// Notifications through the desktop's notification service. Each has an id, given (a 32-bit
// integer) or made; one shown with the id of one still on screen takes its place. Options of
// notify, show and batch: title (string, required), body, id, channelId (a channel made by
// createChannel: its importance sets the urgency, none/min/low: low, default: normal, high:
// critical, which most desktops keep on screen until dismissed; its sound is the default sound),
// actionTypeId (a type given to registerActionTypes: its actions become the notification's
// buttons), sound (a sound name of the desktop's theme), silent (boolean). Nothing can be
// scheduled: `schedule` is rejected with "not supported on this platform: ...". Other options
// are accepted and have no effect here. Texts are at most 65536 bytes, lists 1000 entries.
// A notification as answered (active(), the events): {id, title, body, channelId, actionTypeId}.
const std::string_view NOTIFICATION_SCRIPT = R"JS((function () {
  'use strict';
  var pellum = window.__PELLUM__;
  if (!pellum) return;
  function call(command, args) { return pellum.core.invoke('plugin:notification|' + command, args || {}); }
  function options(o) { return typeof o === 'string' ? { title: o } : (o || {}); }
  function ids(list) { return list.map(function (n) { return typeof n === 'number' ? { id: n } : n; }); }
  function registerListener(event, handler) {
    if (typeof handler !== 'function') return Promise.reject('handler must be a function');
    return call('register_listener', { event: String(event) }).then(function () {
      return pellum.event.listen('notification://' + event, function (e) { handler(e.payload); });
    });
  }
  pellum.notification = {
    // () -> Promise<true>; the desktop asks the user nothing before showing a notification
    isPermissionGranted: function () { return call('is_permission_granted'); },
    // () -> Promise<"granted">, each
    requestPermission: function () { return call('request_permission'); },
    permissionState: function () { return call('permission_state'); },
    checkPermissions: function () { return call('check_permissions'); },
    // (options | title: string) -> Promise<null>, once handed to the desktop
    notify: function (o) { return call('notify', { options: options(o) }); },
    // (options | title) -> Promise<number>: its id
    show: function (o) { return call('show', { options: options(o) }); },
    // (options[]) -> Promise<number[]>: their ids; shown in order, none when one's options are bad
    batch: function (list) { return call('batch', { notifications: list.map(options) }); },
    // () -> Promise<notification[]>, by id: the pages' notifications handed to the desktop that it
    // has not closed since (the shell's own, such as finished tasks, are not among them)
    active: function () { return call('get_active'); },
    // (notifications: ({id} | number)[]) -> Promise<null>: takes them off the screen
    removeActive: function (list) { return call('remove_active', { notifications: ids(list) }); },
    // () -> Promise<null>: takes every one of active() off the screen
    removeAllActive: function () { return call('remove_active'); },
    // () -> Promise<[]>: nothing is ever scheduled
    pending: function () { return call('get_pending'); },
    // (ids: number[]) -> Promise<null>; cancelAll() -> Promise<null>: nothing to cancel
    cancel: function (list) { return call('cancel', { notifications: list }); },
    cancelAll: function () { return call('cancel'); },
    // (channel: {id, name, description?, sound?, lights?, lightColor?, vibration?, importance?
    // 0-4 (3), visibility? -1-1}) -> Promise<null>; one with the id of another replaces it; at
    // most 32. Only importance and sound have an effect here.
    createChannel: function (channel) { return call('create_channel', channel); },
    // (id: string) -> Promise<null>; rejects when there is no such channel
    removeChannel: function (id) { return call('delete_channel', { id: String(id) }); },
    // () -> Promise<channel[]>, by id, each with every field (null or the default when not given)
    channels: function () { return call('list_channels'); },
    // (types: [{id, actions: [{id, title}]}]) -> Promise<null>; at most 32 types, 8 actions each;
    // a type's id registered before is replaced; other fields (input, destructive, ...) have no
    // effect here
    registerActionTypes: function (types) { return call('register_action_types', { types: types }); },
    // (event: "actionPerformed" | "notification", handler) -> Promise<unlisten function>.
    // "actionPerformed": handler({actionId, notification}) when a button is clicked (actionId the
    // action's id) or the notification itself ("tap"); "notification": handler(notification) once
    // the desktop has taken one. Every window that registered hears about every notification.
    registerListener: registerListener,
    onAction: function (handler) { return registerListener('actionPerformed', handler); },
    onNotificationReceived: function (handler) { return registerListener('notification', handler); }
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

// Adds `pellum.updater`. Unlike the dialog area, `check` passes its options object itself as the
// command arguments rather than wrapping it, and a missing one becomes `{}`. `download` and
// `install` send `rid` exactly as given, without coercion. An `undefined` `rid` is dropped by
// `JSON.stringify`, so the command then receives `{}`.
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

// Each call builds a new vector holding an owned copy of each of the ten sources. Callers may
// therefore keep or change the strings without touching the `string_view` constants, which point
// at the static literals.
std::vector<std::string> global_scripts() {
  // CORE_SCRIPT comes first because every other script shown here depends on `window.__PELLUM__`,
  // which CORE_SCRIPT defines. If one of them ran before CORE_SCRIPT, its guard would return and
  // its area would be missing from the page. Running the whole list a second time is harmless for
  // the scripts shown: CORE_SCRIPT stops at its existence check, and the others reassign their
  // area on the same object.
  return {std::string(CORE_SCRIPT),         std::string(DIALOG_SCRIPT),
          std::string(GLOBAL_SHORTCUT_SCRIPT), std::string(NOTIFICATION_SCRIPT),
          std::string(SHELL_SCRIPT),        std::string(UPDATER_SCRIPT),
          std::string(PATH_SCRIPT),         std::string(IMAGE_SCRIPT),
          std::string(MENU_SCRIPT),         std::string(TRAY_SCRIPT)};
}

}  // namespace pellum::app_context
