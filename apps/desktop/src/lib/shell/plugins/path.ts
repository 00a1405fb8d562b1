import { invoke } from "../invoke";

export type BaseDirectory =
  | "AppLocalData"
  | "AppData"
  | "AppConfig"
  | "AppCache"
  | "AppLog"
  | "Home"
  | "Temp"
  | "Config"
  | "Data"
  | "Cache"
  | "Document"
  | "Download";

export async function resolveDirectory(directory: BaseDirectory): Promise<string> {
  return invoke<string>("plugin:path|resolve_directory", { directory });
}

/** The application's local data folder: the only place the file plugin reaches. */
export function appLocalDataDir(): Promise<string> {
  return resolveDirectory("AppLocalData");
}

export async function join(...paths: string[]): Promise<string> {
  return invoke<string>("plugin:path|join", { paths });
}
