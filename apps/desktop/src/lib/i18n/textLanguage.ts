// Which language a short interface text reads as, for the texts check. Interface texts are short,
// so the signs are the small words every sentence needs and that the other language does not
// have, and German letters; loanwords (Call, Backup, Hotkey) and compounds with hyphens
// ("Push-to-Talk") are no sign of either.

const germanWords = new Set(
  `der das den dem des und nicht ist sind mit für von vom zu zum zur ein eine einen einem einer
  eines dein deine deinen deinem deiner du dich dir wird werden wurde wurden kann können konnte
  auf bei beim nach noch oder aber wenn als auch nur schon jetzt kein keine keinen diese dieser
  dieses wir ihr ihre ihren uns über unter ohne sich hat haben sein seine mehr bitte hier wieder
  erneut neu neue neuen neues alle alles wie wer wo warum einmal immer nie zurück weiter bereits
  gerade heute gestern lädt lade läuft gibt es nichts etwas sehr dann denn dass ob um bis seit
  gegen durch zwischen vor hinter neben sekunden minuten stunden tage woche bildschirm freunde
  mitglieder nachricht nachrichten unterhaltung unterhaltungen gruppe suche treffer einstellungen
  anruf anrufe stumm laut teilen abbrechen speichern schließen löschen senden`
    .split(/\s+/)
    .filter(Boolean),
);

const englishWords = new Set(
  `the you your yours is are isn't aren't not with this that these those of to from on at by be
  been being can cannot can't don't doesn't won't didn't no yet only it its it's has have had
  there their they them we our us what which who whom when where why how into out off please try
  again wait here more than were would should could shown while after before until about just
  also any some each every other such very friends members message messages conversation
  conversations group search matches settings screen share cancel save close delete send nothing
  something somebody anyone nobody new now ago`
    .split(/\s+/)
    .filter(Boolean),
);

// Words both tables may give alike: names, units and the loanwords German uses unchanged.
const wordsOfBoth = new Set(
  `quorvin soundboard hotkey push-to-talk admin status code avatar start passphrase live grid
  online offline chats chat link magic stereo mono mb kb kbps mbps fps webp jpeg png pdf e2e e2ee
  dsp hifi audio video emoji gif ok id account backup recovery-code dev-build zero-knowledge
  self-hosted supabase studio inbucket fokus alice download pause position smileys mod name`
    .split(/\s+/)
    .filter(Boolean),
);

/** The words of a text, placeholders left out; hyphenated compounds stay one word. */
export function wordsOf(text: string): string[] {
  return (text.replace(/\{\{[^}]*\}\}/g, " ").match(/[\p{L}][\p{L}'’-]*/gu) ?? [])
    .map((w) => w.replace(/[-'’]+$/, "").toLowerCase())
    .filter((w) => w.length >= 2);
}

export function readsGerman(text: string): boolean {
  return /[äöüÄÖÜß]/.test(text) || wordsOf(text).some((w) => germanWords.has(w));
}

export function readsEnglish(text: string): boolean {
  return wordsOf(text).some((w) => englishWords.has(w.replace(/’/g, "'")));
}

/** True when every word of the text is one that both languages use alike. */
export function sameWordsInBoth(text: string): boolean {
  return wordsOf(text).every((w) => wordsOfBoth.has(w));
}
