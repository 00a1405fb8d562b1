import type { Message } from "./message";

// A full load reads the table once and answers later; live changes that reached the list
// meanwhile are newer than its answer. They are noted while a load is out, and the answer keeps
// them instead of undoing them: a message that arrived stays, one deleted stays gone, an edit
// stays edited.

export interface LiveChanges {
  /** Records what `next` changed against `prev`; only while a load is out. */
  note(prev: readonly Message[], next: readonly Message[]): void;
  /** A load starts; hand the mark to `keep` and call `end` when it is done. */
  begin(): number;
  end(): void;
  /** The load's answer with the live changes since `mark` laid over it. */
  keep(loaded: readonly Message[], shown: readonly Message[], mark: number): Message[];
}

export function createLiveChanges(): LiveChanges {
  let seq = 0;
  let loadsOut = 0;
  const touched = new Map<string, number>();
  const removed = new Map<string, number>();
  const since = (changes: Map<string, number>, id: string, mark: number) => (changes.get(id) ?? -1) > mark;

  return {
    note(prev, next) {
      if (loadsOut === 0) return;
      seq += 1;
      const before = new Map(prev.map((m) => [m.id, m]));
      const present = new Set<string>();
      for (const m of next) {
        present.add(m.id);
        if (before.get(m.id) !== m) touched.set(m.id, seq);
      }
      for (const m of prev) if (!present.has(m.id)) removed.set(m.id, seq);
    },
    begin() {
      loadsOut += 1;
      return seq;
    },
    end() {
      loadsOut -= 1;
      if (loadsOut > 0) return;
      touched.clear();
      removed.clear();
    },
    keep(loaded, shown, mark) {
      if (touched.size === 0 && removed.size === 0) return [...loaded];
      const shownById = new Map(shown.map((m) => [m.id, m]));
      const result: Message[] = [];
      for (const m of loaded) {
        if (since(removed, m.id, mark)) continue;
        const live = since(touched, m.id, mark) ? shownById.get(m.id) : undefined;
        result.push(live ?? m);
      }
      const answered = new Set(result.map((m) => m.id));
      for (const m of shown) if (!answered.has(m.id) && since(touched, m.id, mark)) result.push(m);
      return result;
    },
  };
}
