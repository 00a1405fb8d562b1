import { requireBridge } from "./bridge";

interface ChannelDelivery<T> {
  message?: T;
  end?: boolean;
  index: number;
}

/**
 * A stream from native code, passed to a command as an argument. Messages are handed to
 * onmessage in send order, by their index whatever order they arrive in. The end marker frees
 * the channel once every earlier message has been handed on.
 */
export class Channel<T = unknown> {
  readonly id: number;
  onmessage: (message: T) => void;
  /** Called once the native side has dropped the channel and every message was handed on. */
  onend: (() => void) | undefined;
  private nextIndex = 0;
  private readonly pending = new Map<number, ChannelDelivery<T>>();
  private endIndex: number | undefined;

  constructor(onmessage?: (message: T) => void) {
    this.onmessage = onmessage ?? (() => undefined);
    const shell = requireBridge();
    this.id = shell.transformCallback((value) => this.receive(value as ChannelDelivery<T>));
  }

  private receive(delivery: ChannelDelivery<T>): void {
    if (delivery.end) {
      this.endIndex = delivery.index;
    } else {
      this.pending.set(delivery.index, delivery);
    }
    for (;;) {
      const next = this.pending.get(this.nextIndex);
      if (!next) break;
      this.pending.delete(this.nextIndex);
      this.nextIndex += 1;
      try {
        this.onmessage(next.message as T);
      } catch (error) {
        console.error(error);
      }
    }
    if (this.endIndex !== undefined && this.nextIndex >= this.endIndex) {
      requireBridge().unregisterCallback(this.id);
      this.endIndex = undefined;
      this.onend?.();
    }
  }

  toJSON(): string {
    return `__CHANNEL__:${this.id}`;
  }
}
