/** A store of named secrets. Values are bytes; stores keep copies, never the caller's array. */
export interface SecretStore {
  getSecret(name: string): Promise<Uint8Array | null>;
  setSecret(name: string, value: Uint8Array): Promise<void>;
  removeSecret(name: string): Promise<void>;
}
