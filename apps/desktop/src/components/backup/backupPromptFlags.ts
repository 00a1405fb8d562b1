// The prompt's browser flags: set after a registration for this browser session; dismissed for good.

export const backupPromptSessionKey = "quorvin.backup.prompt";
export const backupPromptDismissedKey = "quorvin.backup.prompt.dismissed";

export function requestBackupPrompt(): void {
  try {
    window.sessionStorage.setItem(backupPromptSessionKey, "1");
  } catch {
    // no prompt then
  }
}

export function shouldShowBackupPrompt(): boolean {
  try {
    return (
      window.localStorage.getItem(backupPromptDismissedKey) !== "1" &&
      window.sessionStorage.getItem(backupPromptSessionKey) === "1"
    );
  } catch {
    return false;
  }
}

export function hideBackupPrompt(forever: boolean): void {
  try {
    window.sessionStorage.removeItem(backupPromptSessionKey);
    if (forever) window.localStorage.setItem(backupPromptDismissedKey, "1");
  } catch {
    // nothing to keep then
  }
}
