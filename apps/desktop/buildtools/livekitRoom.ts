// What the page's bundle gets for "livekit-client" (vite.config.ts): the library's light entry,
// with a Room that carries only the extensions the calls use. The main entry's Room installs
// every extension and brings the browser shims of webrtc-adapter; the calls need neither the
// data streams, rpc, data tracks, chat, frame metadata nor simulated participants, and every
// engine the page runs in (Chromium 102 and later) has the standard APIs those shims stand in
// for. The calls use: audio, camera and screen publishing (video), media encryption (e2ee),
// data packets and the room's events (the core).
import { CoreRoom, e2ee, installExtensions, registerVideoCapture, video } from "livekit-client/core";

export * from "livekit-client/core";

type RoomOptions = ConstructorParameters<typeof CoreRoom>[0];

export class Room extends CoreRoom {
  constructor(options?: RoomOptions) {
    super(options);
    installExtensions(this, [e2ee, video]);
  }
}

export default Room;

// As the main entry does: local video tracks can be made before any room exists.
registerVideoCapture();
