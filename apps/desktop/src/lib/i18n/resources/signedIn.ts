import { admin } from "./app/admin";
import { attachments } from "./app/attachments";
import { backup } from "./app/backup";
import { call } from "./app/call";
import { callSettings } from "./app/callSettings";
import { chats } from "./app/chats";
import { conversation } from "./app/conversation";
import { deviceTrust } from "./app/deviceTrust";
import { friends } from "./app/friends";
import { nav } from "./app/nav";
import { peerSafety } from "./app/peerSafety";
import { presence } from "./app/presence";
import { rich } from "./app/rich";
import { settings } from "./app/settings";
import { soundboard } from "./app/soundboard";
import type { SameKeys } from "../texts";

// The app namespace's texts of the signed-in pages, in a chunk that loads with those pages; the
// sign-in page paints without them.

const en = {
  ...nav.en,
  ...presence.en,
  settings: { ...settings.en.settings, ...callSettings.en.settings },
  ...backup.en,
  ...chats.en,
  ...call.en,
  ...conversation.en,
  ...attachments.en,
  ...soundboard.en,
  ...friends.en,
  ...admin.en,
  ...rich.en,
  ...deviceTrust.en,
  ...peerSafety.en,
};

export type SignedInTexts = typeof en;

const de: SameKeys<SignedInTexts> = {
  ...nav.de,
  ...presence.de,
  settings: { ...settings.de.settings, ...callSettings.de.settings },
  ...backup.de,
  ...chats.de,
  ...call.de,
  ...conversation.de,
  ...attachments.de,
  ...soundboard.de,
  ...friends.de,
  ...admin.de,
  ...rich.de,
  ...deviceTrust.de,
  ...peerSafety.de,
};

export const signedInTexts = { en, de };
