/** Page-side bindings of the shell's plugins. */
export * as autostart from "./autostart";
export * as fs from "./fs";
export * as globalShortcut from "./globalShortcut";
export * as notification from "./notification";
export * as path from "./path";
export * as sql from "./sql";
export * as updater from "./updater";
