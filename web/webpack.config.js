// Production build of the browser application into the tree of the asset box:
//   index.html, sw.js, static/manifest.json, static/share/*  (templates, from public/)
//   static/img/icons/*                                        (from public/)
//   static/js/{manifest,vendor,app}.<20 hex>.js (+ .map)      (the bundles)
//   static/css/app.<32 hex>.css                               (the one stylesheet)
//   static/js/codemirror/mode/<mode>/<mode>.js                (editor modes, loaded on demand)
const fs = require('fs')
const path = require('path')
const { VueLoaderPlugin } = require('vue-loader')
const MiniCssExtractPlugin = require('mini-css-extract-plugin')
const CopyPlugin = require('copy-webpack-plugin')
const CssMinimizerPlugin = require('css-minimizer-webpack-plugin')
const TerserPlugin = require('terser-webpack-plugin')
const { Compilation, sources, IgnorePlugin } = require('webpack')
const modes = require('./modes.js')

const outDir = path.resolve(process.env.VANTRY_WEB_DIST || path.join(__dirname, 'dist'))

// Fills the bundle names of this very build into the page shell, so the shell can never name
// stale bundles. The shell's own {{ }} actions are left for the server's template engine.
class PageShellPlugin {
  apply (compiler) {
    compiler.hooks.thisCompilation.tap('PageShellPlugin', (compilation) => {
      compilation.hooks.processAssets.tap(
        { name: 'PageShellPlugin', stage: Compilation.PROCESS_ASSETS_STAGE_REPORT },
        () => {
          const files = compilation.entrypoints.get('app').getFiles()
          const pick = (re) => {
            const found = files.filter((f) => re.test(f))
            if (found.length !== 1) throw new Error(`page shell: expected one bundle for ${re}, got ${found}`)
            return path.basename(found[0])
          }
          const names = {
            __MANIFEST_JS__: pick(/^static\/js\/manifest\.[0-9a-f]{20}\.js$/),
            __VENDOR_JS__: pick(/^static\/js\/vendor\.[0-9a-f]{20}\.js$/),
            __APP_JS__: pick(/^static\/js\/app\.[0-9a-f]{20}\.js$/),
            __APP_CSS__: pick(/^static\/css\/app\.[0-9a-f]{32}\.css$/)
          }
          let html = fs.readFileSync(path.join(__dirname, 'public', 'index.html'), 'utf8')
          for (const [marker, name] of Object.entries(names)) html = html.split(marker).join(name)
          compilation.emitAsset('index.html', new sources.RawSource(html))
        })
    })
  }
}

module.exports = (env, argv) => ({
  mode: argv.mode || 'production',
  context: __dirname,
  entry: { app: './src/main.js' },
  output: {
    path: outDir,
    filename: 'static/js/[name].[contenthash:20].js',
    // sha256 gives enough hex digits for both name lengths (the default hash has only 16).
    hashFunction: 'sha256',
    hashDigestLength: 32,
    publicPath: 'auto',
    clean: true
  },
  devtool: 'source-map',
  resolve: {
    extensions: ['.js', '.vue', '.json'],
    alias: { vue$: 'vue/dist/vue.runtime.esm.js' }
  },
  module: {
    rules: [
      { test: /\.vue$/, loader: 'vue-loader' },
      {
        test: /\.css$/,
        use: [MiniCssExtractPlugin.loader, { loader: 'css-loader', options: { sourceMap: false } }]
      },
      { test: /\.(woff2?|svg)$/, type: 'asset/inline' }
    ]
  },
  optimization: {
    runtimeChunk: { name: 'manifest' },
    splitChunks: {
      cacheGroups: {
        vendor: {
          name: 'vendor',
          chunks: 'all',
          // Styles of libraries stay in the one application stylesheet.
          test: (module) => module.type !== 'css/mini-extract' &&
            /[\\/]node_modules[\\/]/.test(module.resource || '')
        }
      }
    },
    minimizer: [
      new TerserPlugin({ extractComments: false }),
      new CssMinimizerPlugin()
    ]
  },
  performance: { hints: false },
  plugins: [
    new VueLoaderPlugin(),
    new MiniCssExtractPlugin({ filename: 'static/css/app.[contenthash:32].css' }),
    new CopyPlugin({
      patterns: [
        { from: 'public', to: '.', globOptions: { ignore: ['**/public/index.html'] } },
        ...modes.map((m) => ({
          from: `node_modules/codemirror/mode/${m}/${m}.js`,
          to: `static/js/codemirror/mode/${m}/${m}.js`
        }))
      ]
    }),
    new PageShellPlugin(),
    // moment's lazy per-locale requires would bundle every locale a second time; the
    // application imports all of them at once (moment/min/locales) instead.
    new IgnorePlugin({ resourceRegExp: /^\.\/locale$/, contextRegExp: /moment$/ })
  ]
})
