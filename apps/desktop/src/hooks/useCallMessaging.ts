import { useEffect } from "react";
import { setCallEventWriter, setConversationKeySource } from "../lib/call/conversationAccess";
import { getActiveConvKey } from "../lib/keys/convKeys";
import { loadDevicePrivateKey } from "../lib/devices/devices";
import { privateKeyMissingText } from "../lib/messages/failureText";
import { sendMessage } from "../lib/messages/messageCrypto";
import { secretStore } from "../lib/secretStore";
import { supabaseClient } from "../lib/backend/supabaseClient";

/**
 * Lets calls write their outcome into a conversation and read its active key, as this
 * installation's device, for as long as the signed-in frame is mounted.
 */
export function useCallMessaging(userId: string | null, deviceId: string | null): void {
  useEffect(() => {
    if (!userId || !deviceId) return;
    const identity = async () => {
      const privateKey = await loadDevicePrivateKey(secretStore, userId, deviceId);
      if (!privateKey) throw new Error(privateKeyMissingText);
      return { userId, deviceId, privateKey };
    };
    setCallEventWriter(async (conversationId, text) => {
      const { privateKey } = await identity();
      await sendMessage({
        client: supabaseClient,
        conversationId,
        plaintext: text,
        senderUserId: userId,
        senderDeviceId: deviceId,
        senderPrivateKey: privateKey,
      });
    });
    setConversationKeySource(async (conversationId) => {
      const { keyVersion, key } = await getActiveConvKey(supabaseClient, conversationId, await identity());
      return { keyVersion, key };
    });
    return () => {
      setCallEventWriter(null);
      setConversationKeySource(null);
    };
  }, [userId, deviceId]);
}
