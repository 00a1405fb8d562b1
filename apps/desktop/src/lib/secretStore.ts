// Picks the store of named secrets for the signed-in user. Only the local-storage store exists
// until the vault file arrives, so the choice is remembered and nothing else happens.

let selectedUserId: string | null = null;

export async function selectSecretStore(userId: string | null): Promise<void> {
  if (userId === selectedUserId) return;
  selectedUserId = userId;
}
