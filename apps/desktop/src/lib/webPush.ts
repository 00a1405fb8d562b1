// Web push for the browser build; registration arrives with the service worker.

export async function registerWebPush(_deviceId: string): Promise<void> {}
