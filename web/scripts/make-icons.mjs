// Draws the logo (three concentric discs) as the PNG icons the pages and the web manifest name,
// plus favicon.ico. Run with: node scripts/make-icons.mjs [output dir]
import { deflateSync } from 'node:zlib'
import { mkdirSync, writeFileSync } from 'node:fs'
import { join, dirname } from 'node:path'
import { fileURLToPath } from 'node:url'

const here = dirname(fileURLToPath(import.meta.url))
const out = process.argv[2] || join(here, '..', 'public', 'static', 'img', 'icons')

const sizes = {
  'favicon-16x16.png': 16,
  'favicon-32x32.png': 32,
  'apple-touch-icon-60x60.png': 60,
  'apple-touch-icon-76x76.png': 76,
  'apple-touch-icon-120x120.png': 120,
  'apple-touch-icon-152x152.png': 152,
  'apple-touch-icon-180x180.png': 180,
  'apple-touch-icon.png': 192,
  'android-chrome-192x192.png': 192,
  'android-chrome-512x512.png': 512,
  'msapplication-icon-144x144.png': 144,
  'mstile-150x150.png': 150
}

// Outermost first; each disc is drawn over the previous one.
const discs = [
  { r: 1, rgb: [0x29, 0x79, 0xff] },
  { r: 2 / 3, rgb: [0x40, 0xc4, 0xff] },
  { r: 1 / 3, rgb: [0xff, 0xff, 0xff] }
]

const crcTable = new Uint32Array(256).map((_, n) => {
  let c = n
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1
  return c >>> 0
})

function crc32 (buf) {
  let c = 0xffffffff
  for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8)
  return (c ^ 0xffffffff) >>> 0
}

function chunk (type, data) {
  const len = Buffer.alloc(4)
  len.writeUInt32BE(data.length)
  const body = Buffer.concat([Buffer.from(type, 'ascii'), data])
  const crc = Buffer.alloc(4)
  crc.writeUInt32BE(crc32(body))
  return Buffer.concat([len, body, crc])
}

// RGBA pixels with 4x4 supersampling, so small icons keep round edges.
function render (size) {
  const ss = 4
  const px = Buffer.alloc(size * size * 4)
  const radius = size / 2
  for (let y = 0; y < size; y++) {
    for (let x = 0; x < size; x++) {
      let r = 0; let g = 0; let b = 0; let a = 0
      for (let sy = 0; sy < ss; sy++) {
        for (let sx = 0; sx < ss; sx++) {
          const dx = (x + (sx + 0.5) / ss) - radius
          const dy = (y + (sy + 0.5) / ss) - radius
          const d = Math.sqrt(dx * dx + dy * dy) / radius
          let hit = null
          for (const disc of discs) if (d <= disc.r) hit = disc
          if (hit) { r += hit.rgb[0]; g += hit.rgb[1]; b += hit.rgb[2]; a += 1 }
        }
      }
      const i = (y * size + x) * 4
      if (a > 0) {
        px[i] = Math.round(r / a); px[i + 1] = Math.round(g / a); px[i + 2] = Math.round(b / a)
      }
      px[i + 3] = Math.round(255 * a / (ss * ss))
    }
  }
  return px
}

function png (size) {
  const px = render(size)
  const raw = Buffer.alloc(size * (size * 4 + 1))
  for (let y = 0; y < size; y++) {
    raw[y * (size * 4 + 1)] = 0 // filter: none
    px.copy(raw, y * (size * 4 + 1) + 1, y * size * 4, (y + 1) * size * 4)
  }
  const ihdr = Buffer.alloc(13)
  ihdr.writeUInt32BE(size, 0)
  ihdr.writeUInt32BE(size, 4)
  ihdr[8] = 8 // bit depth
  ihdr[9] = 6 // RGBA
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', deflateSync(raw, { level: 9 })),
    chunk('IEND', Buffer.alloc(0))
  ])
}

// An ICO holding one 16-pixel PNG image.
function ico () {
  const image = png(16)
  const head = Buffer.alloc(6 + 16)
  head.writeUInt16LE(0, 0)
  head.writeUInt16LE(1, 2) // type: icon
  head.writeUInt16LE(1, 4) // one image
  head[6] = 16; head[7] = 16; head[8] = 0; head[9] = 0
  head.writeUInt16LE(1, 10) // planes
  head.writeUInt16LE(32, 12) // bits per pixel
  head.writeUInt32LE(image.length, 14)
  head.writeUInt32LE(head.length, 18)
  return Buffer.concat([head, image])
}

mkdirSync(out, { recursive: true })
for (const [name, size] of Object.entries(sizes)) writeFileSync(join(out, name), png(size))
writeFileSync(join(out, 'favicon.ico'), ico())
