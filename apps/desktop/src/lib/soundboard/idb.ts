// A small promise layer over IndexedDB for the call's media stores: one opening per database and
// page, shared by every caller (a failed opening stays failed), one transaction per operation.

export function requestResult<T>(request: IDBRequest<T>): Promise<T> {
  return new Promise((resolve, reject) => {
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error ?? new Error("indexedDB request failed"));
  });
}

export function transactionDone(tx: IDBTransaction): Promise<void> {
  return new Promise((resolve, reject) => {
    tx.oncomplete = () => resolve();
    tx.onerror = () => reject(tx.error ?? new Error("indexedDB transaction failed"));
    tx.onabort = () => reject(tx.error ?? new Error("indexedDB transaction aborted"));
  });
}

/**
 * Opens a database at version 1, making the named stores that are missing; `onCreate` fills a
 * database that did not exist yet, in the same transaction that made it.
 */
export function databaseOpener(
  name: string,
  stores: readonly { name: string; keyPath?: string }[],
  onCreate?: (tx: IDBTransaction) => void,
): () => Promise<IDBDatabase> {
  let opening: Promise<IDBDatabase> | null = null;
  return () => {
    opening ??= new Promise<IDBDatabase>((resolve, reject) => {
      if (typeof indexedDB === "undefined") {
        reject(new Error("indexedDB open failed"));
        return;
      }
      const request = indexedDB.open(name, 1);
      request.onupgradeneeded = (event) => {
        const db = request.result;
        for (const store of stores) {
          if (!db.objectStoreNames.contains(store.name)) {
            db.createObjectStore(store.name, store.keyPath ? { keyPath: store.keyPath } : undefined);
          }
        }
        if (event.oldVersion === 0 && request.transaction) onCreate?.(request.transaction);
      };
      request.onsuccess = () => resolve(request.result);
      request.onerror = () => reject(request.error ?? new Error("indexedDB open failed"));
    });
    return opening;
  };
}
