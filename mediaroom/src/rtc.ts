// werift set up for a loopback forwarding server, with the few fixes it needs to serve browsers.
import {
  type Extensions,
  RTCPeerConnection,
  RTCRtpCodecParameters,
  type RTCRtpReceiver,
  type RTCRtpTransceiver,
  PictureLossIndication,
  ReceiverEstimatedMaxBitrate,
  RtcpPayloadSpecificFeedback,
  type RtcpPacket,
  type RtpPacket,
  RTP_EXTENSION_URI,
  rtpHeaderExtensionsParser,
  useAudioLevelIndication,
  useNACK,
  usePLI,
  useREMB,
  useRepairedRtpStreamId,
  useSdesMid,
  useSdesRTPStreamId,
} from "werift";

function feedback() {
  return [useNACK(), usePLI(), useREMB()];
}

/** The codecs we forward. No RED or RTX: payloads must pass through as the publisher made them. */
function codecs() {
  return {
    audio: [
      new RTCRtpCodecParameters({ mimeType: "audio/opus", clockRate: 48000, channels: 2, rtcpFeedback: [] }),
    ],
    video: [
      new RTCRtpCodecParameters({ mimeType: "video/VP8", clockRate: 90000, rtcpFeedback: feedback() }),
      new RTCRtpCodecParameters({
        mimeType: "video/VP9",
        clockRate: 90000,
        rtcpFeedback: feedback(),
        parameters: "profile-id=0",
      }),
    ],
  };
}

/** "single": the one connection a client both publishes and receives on. */
export type PeerRole = "publisher" | "subscriber" | "single";

export function createPeer(role: PeerRole): RTCPeerConnection {
  const receives = role !== "subscriber";
  const pc = new RTCPeerConnection({
    codecs: codecs(),
    headerExtensions: receives
      ? {
          audio: [useSdesMid(), useAudioLevelIndication()],
          video: [useSdesMid(), useSdesRTPStreamId(), useRepairedRtpStreamId()],
        }
      : { audio: [useSdesMid()], video: [useSdesMid()] },
    iceServers: [],
    iceInterfaceAddresses: { udp4: "127.0.0.1" },
    iceAdditionalHostAddresses: ["127.0.0.1"],
    iceUseIpv6: false,
    bundlePolicy: "max-bundle",
  });
  if (receives) routeRidsPerSection(pc);
  routePictureLossByMedia(pc);
  gatherHostCandidatesOnly(pc);
  return pc;
}

interface GathererInternals {
  secureManager: {
    createTransport: () => { iceTransport: { connection: { stunServer: unknown } } };
  };
}

/**
 * werift falls back to a public STUN server when none is configured, and every gathering (the
 * first, and each ICE restart) waits up to five seconds for it. This server offers its loopback
 * host candidates only, and asks nobody outside the machine.
 */
function gatherHostCandidatesOnly(pc: RTCPeerConnection): void {
  const secure = (pc as unknown as GathererInternals).secureManager;
  const create = secure.createTransport.bind(secure);
  secure.createTransport = () => {
    const transport = create();
    transport.iceTransport.connection.stunServer = undefined;
    return transport;
  };
}

interface RouterInternals {
  ssrcTable: Record<
    number,
    RTCRtpReceiver | { type: "sender"; handleRtcpPacket: (packet: RtcpPacket) => void } | undefined
  >;
  ridTable: Record<string, RTCRtpReceiver>;
  extIdUriMap: Record<number, string>;
  routeRtp: (packet: RtpPacket) => void;
  routeRtcp: (packet: RtcpPacket) => void;
  registerRtpReceiverByRid: (transceiver: RTCRtpTransceiver, param: { rid: string }, params: unknown) => void;
}

/**
 * werift keys rid layers by rid alone, so two simulcast sections of one connection (a camera and a
 * screen share from an older browser, both with rids) would share a table entry, and a packet
 * with an unknown rid throws. Layers are keyed by section here, and unknown ones are dropped.
 */
function routeRidsPerSection(pc: RTCPeerConnection): void {
  const router = (pc as unknown as { router: RouterInternals }).router;
  const byMidRid = new Map<string, RTCRtpReceiver>();
  const midBySsrc = new Map<number, string>();
  const register = router.registerRtpReceiverByRid.bind(router);
  router.registerRtpReceiverByRid = (transceiver, param, params) => {
    register(transceiver, param, params);
    byMidRid.set(`${transceiver.mid ?? ""}\n${param.rid}`, transceiver.receiver);
  };
  router.routeRtp = (packet: RtpPacket) => {
    const ext: Extensions = rtpHeaderExtensionsParser(packet.header.extensions, router.extIdUriMap);
    const ssrc = packet.header.ssrc;
    const rid: unknown = ext[RTP_EXTENSION_URI.sdesRTPStreamID];
    const midExt: unknown = ext[RTP_EXTENSION_URI.sdesMid];
    if (typeof midExt === "string") midBySsrc.set(ssrc, midExt);
    if (typeof rid === "string") {
      const mid = midBySsrc.get(ssrc);
      const receiver = mid === undefined ? undefined : byMidRid.get(`${mid}\n${rid}`);
      if (!receiver) return;
      router.ssrcTable[ssrc] = receiver;
      receiver.latestRid = rid;
      receiver.handleRtpByRid(packet, rid, ext);
      return;
    }
    const known = router.ssrcTable[ssrc];
    if (known?.type === "receiver") known.handleRtpBySsrc(packet, ext);
  };
}

/**
 * werift hands a picture-loss indication to whatever its sender SSRC names before the stream it
 * is about. On the one connection a client both publishes and receives on, a browser sends it
 * from the SSRC of its own published stream, so it reached that stream's receiver, never the
 * sender of the track that lost its picture, and the client's view of that track stayed frozen
 * from its first lost key frame on. It goes to the sender of its media SSRC here.
 */
export function routePictureLossByMedia(pc: RTCPeerConnection): void {
  const router = (pc as unknown as { router: RouterInternals }).router;
  const route = router.routeRtcp;
  router.routeRtcp = (packet: RtcpPacket) => {
    if (packet instanceof RtcpPayloadSpecificFeedback && packet.feedback instanceof PictureLossIndication) {
      router.ssrcTable[packet.feedback.mediaSsrc]?.handleRtcpPacket(packet);
      return;
    }
    route(packet);
  };
}

/** The offered codec of this kind to use: the one the client asked for, else the first we know. */
export function chooseCodec(
  offered: readonly RTCRtpCodecParameters[],
  wantedMime: string | undefined,
): RTCRtpCodecParameters | undefined {
  const usable = offered.filter((c) => {
    const mime = c.mimeType.toLowerCase();
    if (mime === "video/vp9") return !/profile-id=[1-9]/.test(c.parameters ?? "");
    return mime === "video/vp8" || mime === "audio/opus";
  });
  const wanted = wantedMime?.toLowerCase();
  return usable.find((c) => c.mimeType.toLowerCase() === wanted) ?? usable[0];
}

/** A copy of the codec that asks only for what we answer: NACK and PLI (and REMB on video). */
export function forwardingCodec(
  c: RTCRtpCodecParameters,
  role: "publisher" | "subscriber",
): RTCRtpCodecParameters {
  const keep = role === "publisher" ? ["nack", "goog-remb"] : ["nack"];
  return new RTCRtpCodecParameters({
    payloadType: c.payloadType,
    mimeType: c.mimeType,
    clockRate: c.clockRate,
    channels: c.channels,
    parameters: c.parameters,
    rtcpFeedback: c.mimeType.toLowerCase().startsWith("video/")
      ? c.rtcpFeedback.filter((f) => keep.includes(f.type))
      : [],
  });
}

/** The audio level of a packet in -dBov, when it carries one. */
export function audioLevel(ext: Extensions | undefined): number | undefined {
  const v: unknown = ext?.[RTP_EXTENSION_URI.audioLevelIndication];
  if (typeof v === "object" && v !== null && typeof (v as { level?: unknown }).level === "number") {
    return (v as { level: number }).level;
  }
  return undefined;
}

/**
 * Tells a publisher it may send this much. Browsers start low and climb only on feedback; on
 * loopback a fixed generous estimate lets the camera reach 720p and a share 1080p.
 */
export async function sendBitrateEstimate(
  receiver: RTCRtpReceiver,
  ssrcs: number[],
  bitsPerSecond: number,
): Promise<void> {
  if (ssrcs.length === 0) return;
  let exp = 0;
  let mantissa = bitsPerSecond;
  while (mantissa > 0x3ffff) {
    mantissa = Math.floor(mantissa / 2);
    exp += 1;
  }
  const remb = new ReceiverEstimatedMaxBitrate({
    senderSsrc: receiver.rtcpSsrc,
    mediaSsrc: 0,
    ssrcNum: ssrcs.length,
    brExp: exp,
    brMantissa: mantissa,
    bitrate: BigInt(mantissa) << BigInt(exp),
    ssrcFeedbacks: ssrcs,
  });
  await receiver.dtlsTransport.sendRtcp([new RtcpPayloadSpecificFeedback({ feedback: remb })]);
}

/**
 * werift hands the place of an inactive section to the next new one (taking over its mid), which
 * breaks the mapping of sections to tracks and the client's order of sections. Every section
 * here keeps its place: ended ones stay inactive, as the offerer made them.
 */
export function keepSections(pc: RTCPeerConnection): void {
  for (const t of pc.getTransceivers()) (t as { usedForSender: boolean }).usedForSender = true;
}
