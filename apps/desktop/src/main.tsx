import "@fontsource/inter/400.css";
import "@fontsource/inter/500.css";
import "@fontsource/inter/600.css";
import "@fontsource/inter/700.css";
import "@fontsource/outfit/500.css";
import "@fontsource/outfit/600.css";
import "@fontsource/outfit/700.css";
import "./styles/index.css";
// The build settings are checked while this import is evaluated, before boot runs.
import "./lib/config";
import { boot } from "./boot";

void boot();
