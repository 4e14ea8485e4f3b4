// Loaded by each page the main window shows besides Today's: what the
// window is told to show ("navigate", "open-chat", "ask-in-main") is shown
// even while this page is up.
import { followMainEvents } from "./main-events.js";

followMainEvents();
