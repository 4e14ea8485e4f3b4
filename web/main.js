// The main page: proves the core answers and its events arrive.
(async function () {
  const status = document.getElementById("status");
  const eventLine = document.getElementById("event");
  quillet.listen("navigate", function (where) {
    eventLine.textContent = "navigate: " + where;
    document.title = "event navigate: " + where;
    if (location.hash === "#selftest") quillet.close();
  });
  try {
    await quillet.ready;
    const presets = await quillet.invoke("list_persona_presets");
    const list = document.getElementById("presets");
    for (const [key, label] of presets) {
      const li = document.createElement("li");
      li.textContent = label + " (" + key + ")";
      list.appendChild(li);
    }
    status.textContent = "Running. Answer styles:";
    document.title = "ready: " + presets.length + " presets";
    // A check of the event path, asked for with #selftest.
    if (location.hash === "#selftest") await quillet.invoke("open_meeting_prep_in_main", { taskId: "selftest" });
  } catch (e) {
    status.textContent = "Not reachable: " + e.message;
    document.title = "error: " + e.message;
  }
})();
