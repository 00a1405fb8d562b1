// What the auth provider does with the backend, in a chunk loaded beside the backend library
// once the provider first needs it; the provider's own module stays light for the sign-in page.

export { loadCurrentDevice, touchDevice } from "../lib/devices/devices";
export { selectSecretStore } from "../lib/secretStore";
export { supabaseClient } from "../lib/backend/supabaseClient";
export { registerWebPush } from "../lib/system/webPush";
