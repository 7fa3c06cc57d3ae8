// Stands in for pages/backend/index.js: hands out the fake client the current test prepared.
import { testWorld } from './world.mjs';

export function createClient(url, key) {
  testWorld.timeline.push('createClient');
  if (!testWorld.backend) throw new Error('test did not prepare a fake backend');
  testWorld.backend.createdWith = [url, key];
  return testWorld.backend;
}
