// Loads the editor's language modes on demand. Each mode is a plain script of the asset box that
// registers itself into the global CodeMirror object and may name modes it needs.
export function makeModeLoader (CM, doc) {
  // Modes whose script was asked for, with the actions waiting for them. A mode whose script
  // never loads stays here, so it is never asked for again in this page.
  const loading = {}

  function has (mode) {
    return Object.prototype.hasOwnProperty.call(CM.modes, mode)
  }

  function ensureDeps (mode, cont) {
    const deps = CM.modes[mode].dependencies
    if (!deps) return cont()
    const missing = deps.filter((d) => !has(d))
    if (missing.length === 0) return cont()
    let left = missing.length
    for (const dep of missing) {
      requireMode(dep, () => {
        if (--left === 0) cont()
      })
    }
  }

  function requireMode (mode, then) {
    if (typeof mode !== 'string') mode = mode.name
    if (has(mode)) return ensureDeps(mode, then)
    if (Object.prototype.hasOwnProperty.call(loading, mode)) {
      loading[mode].push(then)
      return
    }
    const waiting = [then]
    loading[mode] = waiting
    const script = doc.createElement('script')
    script.src = CM.modeURL.replace(/%N/g, mode)
    script.addEventListener('load', () => {
      ensureDeps(mode, () => {
        for (const action of waiting) action()
      })
    })
    const first = doc.getElementsByTagName('script')[0]
    if (first && first.parentNode) first.parentNode.insertBefore(script, first)
    else doc.head.appendChild(script)
  }

  function autoLoadMode (editor, mode) {
    if (has(mode)) return
    requireMode(mode, () => editor.setOption('mode', mode))
  }

  return { requireMode, autoLoadMode, loading }
}

// Adds requireMode and autoLoadMode to the library and makes it global for the mode scripts.
export function installModeLoader (CM, modeURL, win = window) {
  if (CM.autoLoadMode) return CM
  CM.modeURL = modeURL
  const loader = makeModeLoader(CM, win.document)
  CM.requireMode = loader.requireMode
  CM.autoLoadMode = loader.autoLoadMode
  win.CodeMirror = CM
  return CM
}

// The mode of a front-matter block, by its first characters.
export function frontMatterMode (metadata) {
  if (metadata.startsWith('{')) return 'json'
  if (metadata.startsWith('---')) return 'yaml'
  if (metadata.startsWith('+++')) return 'toml'
  return null
}

export default { makeModeLoader, installModeLoader, frontMatterMode }
