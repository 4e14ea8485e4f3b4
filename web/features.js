// The back end's feature switches as the windows follow them: the
// switched-off names go in the body's data-off, and main.css hides the
// views, rail links and Settings parts they stand for, however often a
// view is drawn again. `onChange(off)` hears each new set.
const SWITCHES = /^[a-z_]{1,40}$/;

function apply(set, onChange) {
  if (!set || typeof set !== "object") return;
  const off = Object.keys(set).filter((k) => SWITCHES.test(k) && set[k] === false);
  document.body.dataset.off = off.join(" ");
  onChange(new Set(off));
}

export function watchFeatures(onChange = () => {}) {
  quillet.listen("features-changed", (set) => apply(set, onChange));
  quillet.invoke("get_features").then((set) => apply(set, onChange), () => {});
}

// A page that is one switched screen goes back to the main window when its
// switch is off, on opening or as soon as it goes off, as the main window
// leaves such a view for Today.
export function leaveWhenOff(name) {
  const watch = () =>
    watchFeatures((off) => {
      if (off.has(name)) location.replace("index.html");
    });
  quillet.ready.then(watch, watch);
}
