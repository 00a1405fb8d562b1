// Texts are written in pairs, English beside German, one file per section of a namespace. The
// pair's type makes a missing or an extra German key a compile error.

export interface TextTree {
  readonly [key: string]: string | TextTree;
}

/** The same keys as T at every level, each leaf a text. */
export type SameKeys<T> = { readonly [K in keyof T]: T[K] extends string ? string : SameKeys<T[K]> };

export interface TextPair<T extends TextTree> {
  en: T;
  de: SameKeys<T>;
}

export function bilingual<T extends TextTree>(pair: { en: T; de: NoInfer<SameKeys<T>> }): TextPair<T> {
  return pair;
}
