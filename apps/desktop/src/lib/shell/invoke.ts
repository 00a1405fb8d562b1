import { requireBridge, type InvokeArgs, type InvokeOptions } from "./bridge";

/**
 * Calls a native command. Resolves with the command's JSON result (an ArrayBuffer for a raw
 * reply) and rejects with the shell's or the command's error text.
 */
export function invoke<T = unknown>(cmd: string, args: InvokeArgs = {}, options?: InvokeOptions): Promise<T> {
  return requireBridge().invoke(cmd, args, options) as Promise<T>;
}
