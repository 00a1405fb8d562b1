import "@fontsource-variable/inter/wght.css";
import "@fontsource-variable/outfit/wght.css";
import "@fontsource-variable/jetbrains-mono/wght.css";
import "./styles/index.css";
// The build settings are checked while this import is evaluated, before boot runs.
import "./lib/backend/config";
import { boot } from "./boot";

void boot();
