// Module resolution hooks for the overlay page tests: the backend client and the author menu are
// other modules' concerns, so the page under test gets recording stand-ins for them.
const STAND_INS = [
  ['/pages/backend/index.js', new URL('./fake-backend-module.mjs', import.meta.url).href],
  ['/pages/overlay/author-menu.js', new URL('./fake-author-menu-module.mjs', import.meta.url).href],
];

export async function resolve(specifier, context, nextResolve) {
  if (context.parentURL && (specifier.startsWith('./') || specifier.startsWith('../'))) {
    const target = new URL(specifier, context.parentURL);
    if (target.protocol === 'file:' && target.pathname.includes('/pages/')) {
      for (const [suffix, standIn] of STAND_INS) {
        if (target.pathname.endsWith(suffix)) return { url: standIn, shortCircuit: true };
      }
    }
  }
  return nextResolve(specifier, context);
}
