// Document-start entry: the opener's link interception.
import { installLinkInterception } from '../link-interception.js';

installLinkInterception(document);
