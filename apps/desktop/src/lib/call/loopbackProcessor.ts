// Never inlined as a data: address, which the page's policy refuses to run.
import moduleUrl from "./loopbackProcessor.worklet.js?url&no-inline";

/** The processor's name, as loopbackProcessor.worklet.js registers it. */
export const loopbackProcessorName = "screen-audio-loopback";

/** The worklet module's address; every capture of the page loads the same file. */
export function loopbackProcessorUrl(): string {
  return moduleUrl;
}
