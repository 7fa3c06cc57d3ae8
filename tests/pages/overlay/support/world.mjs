// What the stand-in modules share with the tests of one file (each test file runs in its own
// process, and each test resets this).
export const testWorld = {
  backend: null,
  authorMenuCalls: [],
  // Cross-cutting record of ordered effects: client creation, bridge calls, console lines.
  timeline: [],
};

export function resetWorld() {
  testWorld.backend = null;
  testWorld.authorMenuCalls = [];
  testWorld.timeline = [];
}
