// OS plugin page script: the running system's facts as a read-only global,
// defined before any page script runs. The host puts the values in place of
// the marker below when it builds the script.
(function () {
  "use strict";
  var values = Object.freeze(/*CAIRN_OS_VALUES*/{});
  if (Object.prototype.hasOwnProperty.call(window, "__CAIRN_OS__")) return;
  Object.defineProperty(window, "__CAIRN_OS__", {
    value: values,
    writable: false,
    configurable: false,
    enumerable: true,
  });
})();
