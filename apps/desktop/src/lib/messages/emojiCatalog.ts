// The emoji picker's catalogue: five categories in order, each entry with one to three lower-case
// English keywords, the first also its accessible label.

export interface EmojiEntry {
  emoji: string;
  keywords: readonly string[];
}

export interface EmojiCategory {
  label: string;
  entries: readonly EmojiEntry[];
}

const entries = (rows: string): EmojiEntry[] =>
  rows
    .trim()
    .split("\n")
    .map((row) => {
      const space = row.indexOf(" ");
      return { emoji: row.slice(0, space), keywords: row.slice(space + 1).split(",") };
    });

export const emojiCatalog: readonly EmojiCategory[] = [
  {
    label: "Smileys",
    entries: entries(`
😀 grin,smile,happy
😃 smiley,happy
😄 smile,happy,joy
😁 beaming,grin
😆 laughing,satisfied
😅 sweat smile,relief
🤣 rofl,rolling
😂 joy,laugh,tears
🙂 slight smile
🙃 upside down,silly
😉 wink
😊 blush,smile
😇 innocent,halo
🥰 in love,hearts,heart
😍 heart eyes,love,heart
🤩 star struck,wow
😘 kiss,blow kiss
😗 kissing
😚 kissing closed eyes
😙 kissing smile
🥲 smile tear,touched
😋 yum,tasty
😛 tongue
😜 winking tongue,crazy
🤪 zany,goofy
😝 squinting tongue
🤑 money,rich
🤗 hug,hugging
🤭 giggle,oops
🤫 shush,quiet
🤔 thinking,hmm
🤐 zipper mouth,secret
🤨 raised eyebrow,skeptical
😐 neutral
😑 expressionless
😶 no mouth,speechless
😏 smirk
😒 unamused
🙄 eye roll
😬 grimace
🤥 lying,liar
😔 pensive
😪 sleepy
😴 sleeping,zzz
😷 mask,sick
🤒 thermometer,ill
🤕 bandage,hurt
🤢 nauseated
🤮 vomit
🤧 sneeze
🥵 hot
🥶 cold,freezing
🥴 woozy,dizzy
😵 dizzy face
🤯 mind blown,exploding
🤠 cowboy
🥳 party face,celebrate
😎 cool,sunglasses
🤓 nerd
🧐 monocle
😕 confused
😟 worried
🙁 slight frown
☹️ frown
😮 open mouth,surprised
😯 hushed
😲 astonished
😳 flushed,embarrassed
🥺 pleading,puppy eyes
😦 frowning open mouth
😧 anguished
😨 fearful,scared
😰 anxious
😥 sad relieved
😢 cry,sad
😭 sob,crying
😱 scream,shocked
😖 confounded
😣 persevere
😞 disappointed
😓 downcast sweat
😩 weary
😫 tired
🥱 yawn,bored
😤 triumph,huff
😡 pouting,rage
😠 angry
🤬 cursing,swearing
😈 smiling devil
👿 angry devil,imp
💀 skull,dead
🤡 clown
👻 ghost
👽 alien
🤖 robot
💩 poop
`),
  },
  {
    label: "Gestures",
    entries: entries(`
👋 wave,hello,bye
🤚 raised back of hand
🖐️ hand splayed
✋ raised hand,stop
🖖 vulcan
👌 ok
🤌 pinched fingers
🤏 pinching,small
✌️ victory,peace
🤞 fingers crossed,luck
🤟 love you
🤘 rock on,horns
🤙 call me
👈 point left
👉 point right
👆 point up
🖕 middle finger
👇 point down
☝️ index up
👍 thumbs up,like
👎 thumbs down,dislike
✊ raised fist
👊 punch,fist bump
🤛 left fist
🤜 right fist
👏 clap,applause
🙌 raising hands,hooray
👐 open hands
🤲 palms up
🙏 pray,please,thanks
✍️ writing
💪 muscle,strong
`),
  },
  {
    label: "Hearts",
    entries: entries(`
❤️ heart,love
🧡 orange heart
💛 yellow heart
💚 green heart
💙 blue heart
💜 purple heart
🖤 black heart
🤍 white heart
🤎 brown heart
💔 broken heart
❣️ heart exclamation
💕 two hearts
💞 revolving hearts
💓 beating heart
💗 growing heart
💖 sparkling heart
💘 cupid,heart arrow
💝 heart gift
`),
  },
  {
    label: "Animals & Food",
    entries: entries(`
🐶 dog
🐱 cat
🐭 mouse
🐹 hamster
🐰 rabbit,bunny
🦊 fox
🐻 bear
🐼 panda
🐨 koala
🐯 tiger
🦁 lion
🐸 frog
🐵 monkey
🐔 chicken
🐧 penguin
🐦 bird
🦆 duck
🍎 apple
🍌 banana
🍕 pizza
🍔 burger
🍟 fries
🌭 hot dog
🍿 popcorn
🍣 sushi
🍩 donut
🍪 cookie
🎂 birthday cake
🍰 cake
🍫 chocolate
🍺 beer
🍷 wine
🥂 cheers,toast
☕ coffee
`),
  },
  {
    label: "Objects & Symbols",
    entries: entries(`
🔥 fire,lit
✨ sparkles
⭐ star
🌟 glowing star
💫 dizzy star
💥 boom,collision
⚡ zap,lightning
☀️ sun
🌈 rainbow
☁️ cloud
🌧️ rain
❄️ snow,snowflake
🎉 party,tada
🎊 confetti
🎁 gift,present
🎈 balloon
💯 100,perfect
✅ check,done
❌ cross,no
⚠️ warning
❓ question
❗ exclamation
💬 speech,chat
💭 thought
👀 eyes,look
🚀 rocket,launch
🎵 music,note
🎶 notes,melody
🔔 bell
💡 idea,bulb
`),
  },
];

/** The categories with the entries a query finds (emoji text, keyword or category label). */
export function searchEmoji(
  query: string,
  catalog: readonly EmojiCategory[] = emojiCatalog,
): EmojiCategory[] {
  const q = query.trim().toLowerCase();
  if (q === "") return [...catalog];
  const found: EmojiCategory[] = [];
  for (const category of catalog) {
    const labelHit = category.label.toLowerCase().includes(q);
    const hits = category.entries.filter(
      (e) => labelHit || e.emoji.includes(q) || e.keywords.some((k) => k.includes(q)),
    );
    if (hits.length > 0) found.push({ label: category.label, entries: hits });
  }
  return found;
}

export const emojiRecentsKey = "chat.emoji.recents.v1";
export const emojiRecentsLimit = 24;

/** The stored recent emoji, most recent first; anything unreadable reads as none. */
export function readEmojiRecents(storage: Pick<Storage, "getItem"> = window.localStorage): string[] {
  try {
    const value: unknown = JSON.parse(storage.getItem(emojiRecentsKey) ?? "[]");
    if (!Array.isArray(value)) return [];
    return value.filter((e): e is string => typeof e === "string").slice(0, emojiRecentsLimit);
  } catch {
    return [];
  }
}

/** The list after a pick: the emoji first, once, and at most the limit. */
export function withRecentEmoji(recents: readonly string[], emoji: string): string[] {
  return [emoji, ...recents.filter((e) => e !== emoji)].slice(0, emojiRecentsLimit);
}

export function storeEmojiRecents(
  recents: readonly string[],
  storage: Pick<Storage, "setItem"> = window.localStorage,
) {
  try {
    storage.setItem(emojiRecentsKey, JSON.stringify(recents));
  } catch {
    // Storage full or refused: the list lives on in memory.
  }
}
