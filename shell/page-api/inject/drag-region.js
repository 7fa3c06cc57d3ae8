// Document-start entry: the drag-region press handler.
import { installDragRegions } from '../drag-region.js';

installDragRegions(window);
