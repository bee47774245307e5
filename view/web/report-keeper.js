// The live view's service worker: it answers GET /report with the copy the
// page kept (app.js puts it in the "run-report" cache) when the controller
// no longer answers, so the report opens in a tab after the run has gone,
// with its own headers (its policy lets its inline scripts run, which a
// copy made by the page itself could not). Everything else, and /report
// while a controller answers, goes to the network untouched.
"use strict";

self.addEventListener("install", () => self.skipWaiting());
self.addEventListener("activate", (e) => e.waitUntil(self.clients.claim()));
self.addEventListener("fetch", (e) => {
  const url = new URL(e.request.url);
  if (e.request.method !== "GET" || url.origin !== self.location.origin || url.pathname !== "/report") return;
  e.respondWith(fetch(e.request).catch(async () => {
    const kept = await (await caches.open("run-report")).match("/report");
    return kept || new Response("The controller is not running, and this browser kept no copy of its report.\n",
      { status: 503, headers: { "Content-Type": "text/plain; charset=utf-8" } });
  }));
});
