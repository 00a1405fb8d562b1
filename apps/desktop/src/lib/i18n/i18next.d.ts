import type { Resources } from "./resources/en";

// Types the translator with the English tables: a key that does not exist is a compile error.
declare module "i18next" {
  interface CustomTypeOptions {
    defaultNS: "common";
    resources: Resources;
    returnNull: false;
    // A default text at the call does not excuse a missing key.
    strictKeyChecks: true;
  }
}
