// Steps on the conversation page that several browser scenarios share.
import { env } from "./harness.mjs";

export const composer = (page) => page.getByRole("textbox", { name: "Write a message…" });

/** The bubble whose text holds the given words. */
export const bubble = (page, text) =>
  page.locator("[data-message-id]").filter({ has: page.locator("p", { hasText: text }) });

/** The bubble's row: the bubble itself plus its chips and ticks. */
export const row = (page, text) => bubble(page, text).locator("xpath=..");

export async function openConversation(member, convId) {
  await member.page.goto(`${env.baseUrl}/chats/${convId}`);
  await composer(member.page).waitFor({ timeout: 20_000 });
  // A fresh device is offered a backup over the composer's corner; answered as a user would.
  const later = member.page.getByRole("button", { name: "Don't ask again" });
  const offered = await later.waitFor({ timeout: 5_000 }).then(
    () => true,
    () => false,
  );
  if (offered) await later.click();
}

export async function say(member, text) {
  await composer(member.page).fill(text);
  await composer(member.page).press("Enter");
}
