// Feedback on an action button's icon while its operation runs. The button is the element
// "<name>-button"; the helper works on the icon element directly inside it.
function icon (name, doc) {
  const button = doc.getElementById(name + '-button')
  const el = button ? button.querySelector(':scope > i') : null
  if (el === null) {
    console.log('Error getting button ' + name)
    return null
  }
  return el
}

// Fades the icon out, runs `change` 100 milliseconds later and fades it in again.
function swap (el, change) {
  el.style.opacity = 0
  setTimeout(() => {
    change()
    el.style.opacity = 1
  }, 100)
}

export function loading (name, doc = document) {
  const el = icon(name, doc)
  if (el === null) return
  el.dataset.icon = el.textContent
  swap(el, () => {
    el.classList.add('spin')
    el.textContent = 'autorenew'
  })
}

export function done (name, doc = document) {
  const el = icon(name, doc)
  if (el === null) return
  swap(el, () => {
    el.classList.remove('spin')
    el.textContent = el.dataset.icon
  })
}

// "done" for half a second, then the icon again.
export function success (name, doc = document) {
  const el = icon(name, doc)
  if (el === null) return
  swap(el, () => {
    el.classList.remove('spin')
    el.textContent = 'done'
    setTimeout(() => swap(el, () => { el.textContent = el.dataset.icon }), 500)
  })
}

export default { loading, done, success }
