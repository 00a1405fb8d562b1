// The page's side of the desktop shell: the shell test, command calls, events and channels.
export { isDesktopShell, pageRecoveredFrom } from "./bridge";
export type { InvokeArgs, InvokeOptions, QuorvinBridge } from "./bridge";
export { invoke } from "./invoke";
export { emit, listen, once } from "./event";
export type { ShellEvent, UnlistenFn } from "./event";
export { Channel } from "./channel";
