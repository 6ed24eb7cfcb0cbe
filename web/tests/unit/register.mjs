// Lets node's test runner import the application's sources as webpack does: JSON modules are
// imported without an import attribute there.
import { register } from 'node:module'

register('./hooks.mjs', import.meta.url)
