/// <reference types="vite/client" />

interface ImportMetaEnv {
  readonly VITE_SUPABASE_URL?: string;
  readonly VITE_SUPABASE_ANON_KEY?: string;
  readonly VITE_AUTH_REDIRECT_URL?: string;
  readonly VITE_INVITE_CODE?: string;
  readonly VITE_DEV_MAIL_URL?: string;
  readonly VITE_DEV_STUDIO_URL?: string;
  readonly VITE_TEST_HOOKS?: string;
  readonly VITE_WEB_PUSH_PUBLIC_KEY?: string;
  readonly VITE_USE_NATIVE_CRYPTO?: string;
  readonly VITE_VAULT_KEY_LABEL?: string;
}

interface ImportMeta {
  readonly env: ImportMetaEnv;
}
