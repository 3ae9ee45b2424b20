// Native message boxes behind the page's alert and confirm.
(function () {
  "use strict";

  function invoke(command, args) {
    return window.__CAIRN_INTERNALS__.invoke(command, args);
  }

  // alert() and confirm() without an argument show an empty text.
  function text(args) {
    return args.length === 0 ? "" : String(args[0]);
  }

  // Returns at once, as the page expects of alert; the box stays open on its own.
  window.alert = function alert(message) {
    var body = text(arguments);
    try {
      invoke("plugin:dialog|message", { message: body }).catch(function () {});
    } catch (e) {
      // No bridge in this frame: nothing to show the text with.
    }
  };

  // Resolves with true for OK, false otherwise. Not a boolean, unlike the browser's.
  window.confirm = function confirm(message) {
    return invoke("plugin:dialog|confirm", { message: text(arguments) });
  };
})();
