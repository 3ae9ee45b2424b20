// Shell plugin page script: a click on a web, mail or telephone link that
// would open a new window is cancelled and handed to "plugin:shell|open".
// The listener sits on the body, so in the bubble phase it runs before any
// window-level click listener, which then sees the click as cancelled.
(function () {
  "use strict";

  var SCHEMES = ["http://", "https://", "mailto:", "tel:"];

  function onClick(event) {
    var target = event.target;
    if (!(target instanceof Element)) return;
    var link = target.closest("a");
    if (!link || link.target !== "_blank") return;
    var href = link.href;
    if (typeof href !== "string") return;
    var known = SCHEMES.some(function (scheme) {
      return href.indexOf(scheme) === 0;
    });
    if (!known) return;
    event.preventDefault();
    // The rejection is left to the page's unhandled-rejection reporting.
    window.__CAIRN_INTERNALS__.invoke("plugin:shell|open", { path: href });
  }

  function attach() {
    if (document.body) document.body.addEventListener("click", onClick);
  }

  // Injected at document start, before the body exists.
  if (document.readyState === "loading") {
    document.addEventListener("DOMContentLoaded", attach, { once: true });
  } else {
    attach();
  }
})();
