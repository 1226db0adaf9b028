// Calls commands and plug-ins through window.__KORVANE__ and writes what happened to the
// native log as one line: "WINDOW-TEST-RESULT {json}". Later events (second launches)
// are logged as "WINDOW-TEST-EVENT {json}".
const bridge = window.__KORVANE__;
const results = {};

async function settle(promise) {
  try {
    return { ok: await promise };
  } catch (e) {
    return { err: typeof e === "string" ? e : "non-string rejection: " + String(e) };
  }
}

function log(message) {
  return bridge.invoke("plugin:log|log", { level: 3, message });
}

const violations = [];
document.addEventListener("securitypolicyviolation", (e) => {
  violations.push({ directive: e.violatedDirective, sample: e.sample || "" });
});

function nonces(html) {
  return [...html.matchAll(/<style nonce="([^"]+)"/g)].map((m) => m[1]);
}

async function run() {
  results.bridgePresent = typeof bridge === "object" && typeof bridge.invoke === "function";
  results.hashedInlineRan = window.__hashedInlineRan === true;

  // Application commands: a value and an error text.
  results.status = await settle(bridge.invoke("get_connection_status"));
  results.badArgs = await settle(bridge.invoke("set_selected_browser_profile", { profileId: 5 }));
  results.unknown = await settle(bridge.invoke("no_such_command"));
  await bridge.invoke("set_selected_browser_profile", { profileId: "p-1" });
  results.profile = await settle(bridge.invoke("get_selected_browser_profile"));

  // An event through the native side back to the page, with its payload.
  const received = new Promise((resolve) => {
    bridge.listen("window-test:echo", (e) => resolve(e));
  });
  await bridge.emit("window-test:echo", { n: 42, text: "\u2028 é </script>" });
  results.echo = await Promise.race([received, new Promise((r) => setTimeout(() => r("timeout"), 5000))]);

  // Plug-ins: allowed, refused by the permission list, refused by a scope.
  results.storeSet = await settle(bridge.invoke("plugin:store|set", { path: "settings.json", key: "k", value: [1, "two"] }));
  results.storeGet = await settle(bridge.invoke("plugin:store|get", { path: "settings.json", key: "k" }));
  // Calls whose values nest too deep: each answered with its own error before anything is
  // built from it (one of 100,000 levels straight to the message handler), and the window
  // goes on.
  const nested = (levels) => "[".repeat(levels) + "]".repeat(levels);
  const deepSet = (value) =>
    '{"cmd":"plugin:store|set","args":{"path":"settings.json","key":"deep","value":' + value + "}}";
  results.deepPost = JSON.parse(await window.webkit.messageHandlers.korvane.postMessage(deepSet(nested(100000))));
  results.deepInvoke = await settle(
    bridge.invoke("plugin:store|set", { path: "settings.json", key: "deep", value: JSON.parse(nested(257)) }),
  );
  results.afterDeep = await settle(bridge.invoke("plugin:store|get", { path: "settings.json", key: "deep" }));
  results.storeSave = await settle(bridge.invoke("plugin:store|save", { path: "settings.json" }));
  results.storeBadPath = await settle(bridge.invoke("plugin:store|get", { path: "../escape.json", key: "k" }));
  results.openPath = await settle(bridge.invoke("plugin:opener|open_path", { path: "/etc" }));
  results.shell = await settle(bridge.invoke("plugin:shell|execute", { program: "sh", args: ["-c", "true"] }));
  results.openBad = await settle(bridge.invoke("plugin:opener|open_url", { url: "https://evil.example.com/" }));
  results.openMailto = await settle(bridge.invoke("plugin:opener|open_url", { url: "mailto:someone@example.com" }));
  results.openDocs = await settle(bridge.invoke("plugin:opener|open_url", { url: "https://docs.korvane.ai/guide" }));
  results.notifyGranted = await settle(bridge.invoke("plugin:notification|is_permission_granted", {}));
  results.notify = await settle(bridge.invoke("plugin:notification|notify", { title: "T", body: "B" }));
  results.deepLinks = await settle(bridge.invoke("plugin:deep-link|get_current", {}));
  results.appVersion = await settle(bridge.invoke("plugin:app|version", {}));

  const port = (await settle(bridge.invoke("plugin:store|get", { path: "window-test.json", key: "port" }))).ok;
  results.fetchLocal = await settle(
    bridge.invoke("plugin:http|fetch", {
      method: "POST",
      url: `http://localhost:${port}/echo?x=1`,
      headers: [["X-Test", "yes"]],
      body: "hello",
    }),
  );
  results.fetchBinary = await settle(
    bridge.invoke("plugin:http|fetch", { method: "GET", url: `http://localhost:${port}/binary`, headers: [], body: null }),
  );
  results.fetchRemoteHttp = await settle(
    bridge.invoke("plugin:http|fetch", { method: "GET", url: "http://example.com/", headers: [], body: null }),
  );
  results.fetchRedirectOut = await settle(
    bridge.invoke("plugin:http|fetch", { method: "GET", url: `http://localhost:${port}/redirect`, headers: [], body: null }),
  );

  const tlsPort = (await settle(bridge.invoke("plugin:store|get", { path: "window-test.json", key: "tlsPort" }))).ok;
  results.fetchUntrustedTls = await settle(
    bridge.invoke("plugin:http|fetch", { method: "GET", url: `https://localhost:${tlsPort}/`, headers: [], body: null }),
  );

  // The policy: a script element made at run time has no hash and must not run.
  window.__lateInlineRan = false;
  const s = document.createElement("script");
  s.textContent = "window.__lateInlineRan = true;";
  document.head.appendChild(s);
  await new Promise((r) => setTimeout(r, 200));
  results.lateInlineRan = window.__lateInlineRan;
  results.violations = violations;

  // Two responses of the same page: fresh nonces, each in its own policy header.
  const pages = [];
  for (let i = 0; i < 2; i++) {
    const res = await fetch("/index.html");
    pages.push({ csp: res.headers.get("content-security-policy"), nonces: nonces(await res.text()) });
  }
  results.pages = pages;
  const asset = await fetch("/test.js");
  results.scriptCsp = asset.headers.get("content-security-policy");
  results.scriptType = asset.headers.get("content-type");
  const deep = await fetch("/flows/details?x=1");
  results.deepRouteIsRoot = (await deep.text()).includes("Window test page");

  await log("WINDOW-TEST-RESULT " + JSON.stringify(results));
}

bridge.listen("oauth-callback", (e) => log("WINDOW-TEST-EVENT " + JSON.stringify(e)));
bridge.listen("deep-link-launch", (e) => log("WINDOW-TEST-EVENT " + JSON.stringify(e)));

run().catch((e) => log("WINDOW-TEST-RESULT " + JSON.stringify({ crashed: String(e && e.stack || e) })));
