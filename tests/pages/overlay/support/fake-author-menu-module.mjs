// Stands in for pages/overlay/author-menu.js and records how the page calls it.
import { testWorld } from './world.mjs';

export function openAuthorMenu(x, y) {
  testWorld.authorMenuCalls.push(['openAuthorMenu', x, y]);
}

export function showProfileCard() {
  testWorld.authorMenuCalls.push(['showProfileCard']);
}

export function closePopups() {
  testWorld.authorMenuCalls.push(['closePopups']);
}
