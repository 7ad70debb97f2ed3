// Makes a number format and says so. The locale data a first number format loads is the process's, so the page's
// own first one, made after this answer, no longer loads it on the page's thread.
new Intl.NumberFormat().format(0);
(self as unknown as { postMessage(message: null): void }).postMessage(null);
