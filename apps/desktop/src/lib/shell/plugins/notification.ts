import { invoke } from "../invoke";

export type PermissionState = "granted" | "denied" | "default";

export async function isPermissionGranted(): Promise<boolean> {
  return invoke<boolean>("plugin:notification|is_permission_granted");
}

export async function requestPermission(): Promise<PermissionState> {
  return invoke<PermissionState>("plugin:notification|request_permission");
}

/** Shows a desktop notification; rejects when no notification service is running. */
export async function sendNotification(options: {
  title: string;
  body?: string;
  icon?: string;
}): Promise<void> {
  await invoke("plugin:notification|notify", { options });
}
