// The page interface of the framework's path, image, resources, menu and tray areas. Each
// function is documented where it is defined, with what it sends and what its Promise gives;
// a rejection is the error text.
#include "app_context/global_scripts.h"

namespace pellum::app_context {

// Path text as a POSIX shell user reads it; no file is looked at (except by resolve, which
// starts from the shell's working directory, and resolveDirectory, which asks the desktop).
//
// | function                    | answer                                            | examples                                    |
// |-----------------------------|---------------------------------------------------|---------------------------------------------|
// | basename(path)              | the last name, trailing "/" ignored (basename(1)) | "/usr/lib/" -> "lib", "/" -> "/", "" -> ""  |
// | basename(path, ext)         | the same without the suffix ext, unless that is   | ("a.txt", ".txt") -> "a",                   |
// |                             | the whole name                                    | (".txt", ".txt") -> ".txt"                  |
// | dirname(path)               | everything before the last name (dirname(1))      | "/usr/lib/" -> "/usr", "lib" -> ".",        |
// |                             |                                                   | "/" -> "/", "" -> "."                       |
// | extname(path)               | the last name's text after its last ".", no dot;  | "a.tar.gz" -> "gz", ".bashrc" -> "",        |
// |                             | "" when none or when the dot starts the name      | "a." -> "", "a.d/b" -> ""                   |
// | isAbsolute(path)            | true when it starts with "/"                      | "/a" -> true, "a" -> false                  |
// | normalize(path)             | "//" and "." removed, "x/.." taken away, no       | "/a//b/./../c/" -> "/a/c", "" -> ".",       |
// |                             | trailing "/"; ".." above "/" stays at "/"; the    | "/../a" -> "/a", "../a/.." -> "..",         |
// |                             | leading ".." of a relative path are kept          | "a/.." -> "."                               |
// | join(...paths)              | the parts with "/" between them, normalized; an   | ("a", "/b") -> "a/b", ("a", "") -> "a",     |
// |                             | absolute part does not restart; no part: "."      | () -> "."                                   |
// | resolve(...paths)           | `cd` into each part in turn from the working      | ("a", "/b", "c") -> "/b/c",                 |
// |                             | directory: an absolute part restarts; absolute,   | ("x") in "/w" -> "/w/x"                     |
// |                             | normalized                                        |                                             |
// | resolveDirectory(dir, path) | the folder named dir, joined with path (optional) | ("downloads", "a.txt") ->                   |
// |                             | as join does                                      | "/home/u/Downloads/a.txt"                   |
//
// Folder names: home, desktop, documents, downloads, music, pictures, public, templates, videos
// (the XDG user folders), config, data, cache, state ($XDG_CONFIG_HOME, $XDG_DATA_HOME,
// $XDG_CACHE_HOME, $XDG_STATE_HOME or their defaults), runtime ($XDG_RUNTIME_DIR; rejected when
// unset), temp ($TMPDIR or /tmp), appConfig, appData, appLog, appCache (those folders joined with
// the application's identifier).
const std::string_view PATH_SCRIPT = R"JS((function () {
  'use strict';
  var pellum = window.__PELLUM__;
  if (!pellum) return;
  function call(command, args) { return pellum.core.invoke('plugin:path|' + command, args); }
  function strings(list) { return Array.prototype.map.call(list, String); }
  pellum.path = {
    // (path: string, ext?: string) -> Promise<string>
    basename: function (path, ext) {
      var args = { path: String(path) };
      if (ext !== undefined) args.ext = String(ext);
      return call('basename', args);
    },
    // (path: string) -> Promise<string>
    dirname: function (path) { return call('dirname', { path: String(path) }); },
    // (path: string) -> Promise<string>, without the dot
    extname: function (path) { return call('extname', { path: String(path) }); },
    // (path: string) -> Promise<boolean>
    isAbsolute: function (path) { return call('is_absolute', { path: String(path) }); },
    // (path: string) -> Promise<string>
    normalize: function (path) { return call('normalize', { path: String(path) }); },
    // (...paths: string[]) -> Promise<string>
    join: function () { return call('join', { paths: strings(arguments) }); },
    // (...paths: string[]) -> Promise<string>, absolute
    resolve: function () { return call('resolve', { paths: strings(arguments) }); },
    // (directory: string, path?: string) -> Promise<string>; directory is one of the names above
    resolveDirectory: function (directory, path) {
      var args = { directory: String(directory) };
      if (path !== undefined) args.path = String(path);
      return call('resolve_directory', args);
    }
  };
})();
)JS";

// Images are resources: each answer with a `rid` holds pixels in the shell until
// resources.close(rid). Images are read as PNG, JPEG, GIF, BMP, ICO, TIFF or WebP, at most
// 16 MiB encoded and 1,048,576 pixels (1024 x 1024); larger ones are rejected before decoding.
const std::string_view IMAGE_SCRIPT = R"JS((function () {
  'use strict';
  var pellum = window.__PELLUM__;
  if (!pellum) return;
  function call(command, args) { return pellum.core.invoke('plugin:image|' + command, args); }
  function bytes(data) { return Array.from(data instanceof ArrayBuffer ? new Uint8Array(data) : data); }
  // (rid: number) -> Promise<null>; rejects for an id that is not open (never made, or closed)
  function close(rid) { return pellum.core.invoke('plugin:resources|close', { rid: rid }); }
  pellum.resources = { close: close };
  pellum.image = {
    // (rgba: Uint8Array | number[], width, height) -> Promise<{rid, width, height}>;
    // rgba holds width * height * 4 bytes, rows from the top
    new: function (rgba, width, height) { return call('new', { rgba: bytes(rgba), width: width, height: height }); },
    // (bytes: Uint8Array | ArrayBuffer | number[]) -> Promise<{rid, width, height}>
    fromBytes: function (data) { return call('from_bytes', { bytes: bytes(data) }); },
    // (path: string) -> Promise<{rid, width, height}>; a regular file
    fromPath: function (path) { return call('from_path', { path: String(path) }); },
    // (rid) -> Promise<Uint8Array>: RGBA, 4 bytes a pixel, rows from the top
    rgba: function (rid) { return call('rgba', { rid: rid }).then(function (list) { return new Uint8Array(list); }); },
    // (rid) -> Promise<{width, height}>
    size: function (rid) { return call('size', { rid: rid }); },
    close: close
  };
})();
)JS";

// Menus, submenus and their entries are resources (see IMAGE_SCRIPT's note on `rid`). Kinds:
// "Menu" (shown by popup, in a tray icon or as a menu bar), "Submenu", "MenuItem", "Check",
// "Icon" and "Predefined" (options.item one of "Separator", "Undo", "Redo", "Cut", "Copy", "Paste",
// "SelectAll"; the editing ones act on the page the menu is shown over).
// Options, all optional: id (string, what a click reports; one is made when absent), text,
// enabled (true), checked (Check; false), accelerator ("Ctrl+Shift+K", shown beside the text;
// in a menu bar the keys activate the entry while its window has the focus, elsewhere no key is
// grabbed), icon (Icon: an image rid), items (Menu, Submenu: entries), action
// (function, called in this page with {id, checked?} when the entry is clicked).
// An entry in `items` is {rid} of an open submenu or item, or the options of a new one with its
// "kind". Limits: 1000 entries in one menu, 5000 in a menu and its submenus, 16 submenus deep.
// Every page hears each click as the event "menu-event" with the payload {id} ({id, checked}
// for a Check entry, after it turned); actions are called from it.
const std::string_view MENU_SCRIPT = R"JS((function () {
  'use strict';
  var pellum = window.__PELLUM__;
  if (!pellum) return;
  function call(command, args) { return pellum.core.invoke('plugin:menu|' + command, args); }
  var actions = new Map();
  var listening = null;
  var made = 0;
  // Actions stay in the page: each entry with one is given an id to find it by.
  function keepActions(options) {
    if (!options || typeof options !== 'object') return;
    if (typeof options.action === 'function') {
      if (options.id === undefined) options.id = 'pellum-menu-item-' + (++made);
      actions.set(String(options.id), options.action);
      if (!listening) {
        listening = pellum.event.listen('menu-event', function (event) {
          var action = actions.get(event.payload && event.payload.id);
          if (action) action(event.payload);
        });
      }
    }
    if (Array.isArray(options.items)) options.items.forEach(keepActions);
  }
  function entries(items) {
    items = Array.isArray(items) ? items : [items];
    items.forEach(keepActions);
    return items.map(function (item) { return typeof item === 'number' ? { rid: item } : item; });
  }
  function withListener(promise) { return listening ? listening.then(function () { return promise; }) : promise; }
  function rid(r, extra) {
    var args = { rid: r };
    for (var key in extra) args[key] = extra[key];
    return args;
  }
  pellum.menu = {
    // (kind: string, options?: object) -> Promise<{rid, id}>
    new: function (kind, options) {
      options = Object.assign({}, options || {});
      keepActions(options);
      if (options.items) options.items = entries(options.items);
      return withListener(call('new', { kind: String(kind), options: options }));
    },
    // () -> Promise<{rid, id}>: a Menu with an "Edit" submenu of the editing entries
    createDefault: function () { return call('create_default', {}); },
    // (rid, items: entry | entry[]) -> Promise<null>; an entry may also be a plain rid number
    append: function (r, items) { return withListener(call('append', rid(r, { items: entries(items) }))); },
    prepend: function (r, items) { return withListener(call('prepend', rid(r, { items: entries(items) }))); },
    // (rid, items, position: number from 0 to the count of entries) -> Promise<null>
    insert: function (r, items, position) {
      return withListener(call('insert', rid(r, { items: entries(items), position: position })));
    },
    // (rid, itemRid) -> Promise<null>; rejects when the item is not directly in the menu
    remove: function (r, item) { return call('remove', rid(r, { item: item })); },
    // (rid, position) -> Promise<{rid, id, kind} | null>; null past the last entry
    removeAt: function (r, position) { return call('remove_at', rid(r, { position: position })); },
    // (rid) -> Promise<[{rid, id, kind}]>: the entries directly in the menu
    items: function (r) { return call('items', rid(r)); },
    // (rid, id) -> Promise<{rid, id, kind} | null>: the first entry directly in the menu with that id
    get: function (r, id) { return call('get', rid(r, { id: String(id) })); },
    // (rid, at?: {x, y}) -> Promise<null>: shows the menu over this page's window, at the pointer
    // or at `at` (logical pixels from the page's top-left corner); answers once it is shown
    popup: function (r, at) { return call('popup', rid(r, at ? { at: at } : {})); },
    // (rid) -> Promise<string>
    text: function (r) { return call('text', rid(r)); },
    // (rid, text: string) -> Promise<null>
    setText: function (r, text) { return call('set_text', rid(r, { text: String(text) })); },
    // (rid) -> Promise<boolean>
    isEnabled: function (r) { return call('is_enabled', rid(r)); },
    // (rid, enabled: boolean) -> Promise<null>
    setEnabled: function (r, enabled) { return call('set_enabled', rid(r, { enabled: enabled })); },
    // (rid) -> Promise<boolean>; Check entries only
    isChecked: function (r) { return call('is_checked', rid(r)); },
    // (rid, checked: boolean) -> Promise<null>; Check entries only
    setChecked: function (r, checked) { return call('set_checked', rid(r, { checked: checked })); },
    // (rid, accelerator: string | null) -> Promise<null>
    setAccelerator: function (r, accelerator) {
      return call('set_accelerator', rid(r, { accelerator: accelerator === undefined ? null : accelerator }));
    },
    // (rid, icon: image rid | null) -> Promise<null>; Icon entries only
    setIcon: function (r, icon) { return call('set_icon', rid(r, { icon: icon === undefined ? null : icon })); },
    // (rid, window?: label) -> Promise<{rid, id} | null>: the Menu becomes the menu bar of this
    // page's window (or of the one named: "main" or "quick"), above the page, which loses the
    // bar's height; answers the window's previous menu of its own. The bar follows later changes
    // of the menu's entries; its accelerators work while the window has the focus
    setAsWindowMenu: function (r, label) {
      return call('set_as_window_menu', rid(r, label === undefined ? {} : { window: label }));
    },
    // (rid) -> Promise<{rid, id} | null>: the Menu becomes the menu bar of every window without a
    // menu of its own, those open now and those opened later; answers the previous one
    setAsAppMenu: function (r) { return call('set_as_app_menu', rid(r)); },
    // (rid) -> Promise<null>: macOS only; accepted and nothing is done
    setAsHelpMenuForNSApp: function (r) { return call('set_as_help_menu_for_nsapp', rid(r)); },
    setAsWindowsMenuForNSApp: function (r) { return call('set_as_windows_menu_for_nsapp', rid(r)); },
    close: function (r) { return pellum.core.invoke('plugin:resources|close', { rid: r }); }
  };
})();
)JS";

// Tray icons of the page's own, beside the application's; at most 32. Each has an id (given,
// or made: "tray-1", ...), unique among them, and handles (rids, see IMAGE_SCRIPT's note):
// closing a handle leaves the icon; removeById takes it away.
// Options of new, all optional: id, icon (an image rid; the application's icon when absent),
// menu (a Menu rid), tooltip, title (text beside the icon where the panel shows it),
// showMenuOnLeftClick (true), iconAsTemplate and tempDirPath (accepted, no effect here: icons
// are always written to a folder of the shell's own), action (function, called in this page
// with {id, type}).
// Every page hears clicks on the icon as the event "tray-event" with the payload {id, type},
// type one of "Click", "DoubleClick", "Enter", "Move", "Leave" (where the panel reports them:
// an indicator host opens the menu itself and reports none); its menu's clicks as "menu-event".
const std::string_view TRAY_SCRIPT = R"JS((function () {
  'use strict';
  var pellum = window.__PELLUM__;
  if (!pellum) return;
  function call(command, args) { return pellum.core.invoke('plugin:tray|' + command, args); }
  var actions = new Map();
  var listening = null;
  function rid(r, extra) {
    var args = { rid: r };
    for (var key in extra) args[key] = extra[key];
    return args;
  }
  pellum.tray = {
    // (options?: object) -> Promise<{rid, id}>
    new: function (options) {
      options = Object.assign({}, options || {});
      var action = options.action;
      delete options.action;
      var made = call('new', { options: options });
      if (typeof action !== 'function') return made;
      if (!listening) {
        listening = pellum.event.listen('tray-event', function (event) {
          var act = actions.get(event.payload && event.payload.id);
          if (act) act(event.payload);
        });
      }
      return listening.then(function () { return made; }).then(function (tray) {
        actions.set(tray.id, action);
        return tray;
      });
    },
    // (id: string) -> Promise<{rid, id} | null>: a new handle of the icon with that id
    getById: function (id) { return call('get_by_id', { id: String(id) }); },
    // (id: string) -> Promise<null>; rejects when no icon has that id
    removeById: function (id) { actions.delete(String(id)); return call('remove_by_id', { id: String(id) }); },
    // (rid, icon: image rid | null) -> Promise<null>; null: the application's icon
    setIcon: function (r, icon) { return call('set_icon', rid(r, { icon: icon === undefined ? null : icon })); },
    // (rid, menu: Menu rid | null) -> Promise<null>; the menu as it is now is shown
    setMenu: function (r, menu) { return call('set_menu', rid(r, { menu: menu === undefined ? null : menu })); },
    // (rid, tooltip: string | null) -> Promise<null>
    setTooltip: function (r, tooltip) { return call('set_tooltip', rid(r, { tooltip: tooltip === undefined ? null : tooltip })); },
    // (rid, title: string | null) -> Promise<null>
    setTitle: function (r, title) { return call('set_title', rid(r, { title: title === undefined ? null : title })); },
    // (rid, visible: boolean) -> Promise<null>
    setVisible: function (r, visible) { return call('set_visible', rid(r, { visible: visible })); },
    // (rid, onLeft: boolean) -> Promise<null>
    setShowMenuOnLeftClick: function (r, onLeft) { return call('set_show_menu_on_left_click', rid(r, { onLeft: onLeft })); },
    // (rid, asTemplate: boolean) -> Promise<null>: macOS only; no effect
    setIconAsTemplate: function (r, asTemplate) { return call('set_icon_as_template', rid(r, { asTemplate: asTemplate })); },
    // (rid, icon: image rid | null, asTemplate: boolean) -> Promise<null>: sets the icon; the flag has no effect
    setIconWithAsTemplate: function (r, icon, asTemplate) {
      return call('set_icon_with_as_template', rid(r, { icon: icon === undefined ? null : icon, asTemplate: asTemplate }));
    },
    // (rid, path: string | null) -> Promise<null>: no effect (see above)
    setTempDirPath: function (r, path) { return call('set_temp_dir_path', rid(r, { path: path === undefined ? null : path })); },
    close: function (r) { return pellum.core.invoke('plugin:resources|close', { rid: r }); }
  };
})();
)JS";

}  // namespace pellum::app_context
