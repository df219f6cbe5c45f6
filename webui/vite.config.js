import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'
import tailwindcss from '@tailwindcss/vite'

// The native side serves every file from the root of its resource provider, so
// the page loads its script, style sheet and fonts by absolute path. Fonts keep
// their names under /fonts/; everything else is hashed under /assets/.
function assetFileName(info) {
  const name = info.names?.[0] ?? info.name ?? ''
  return name.endsWith('.woff2') ? 'fonts/[name][extname]' : 'assets/[name]-[hash][extname]'
}

export default defineConfig(({ command }) => ({
  base: '/',
  plugins: [vue(), tailwindcss()],
  define: {
    __VUE_I18N_FULL_INSTALL__: false,
    __VUE_I18N_LEGACY_API__: false,
    __INTLIFY_PROD_DEVTOOLS__: false,
    __VUE_PROD_DEVTOOLS__: false,
    // The built page compiles its messages itself (src/i18n/compileMessage.js).
    __INTLIFY_DROP_MESSAGE_COMPILER__: command === 'build',
  },
  build: {
    outDir: process.env.QUILLARK_WEBUI_OUT_DIR || 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    // Terser packs the script some 6 KB (gzip) smaller than the default
    // minifier, which keeps the page within its size budget.
    minify: 'terser',
    rollupOptions: {
      output: {
        entryFileNames: 'assets/index-[hash].js',
        chunkFileNames: 'assets/[name]-[hash].js',
        assetFileNames: assetFileName,
      },
    },
  },
  test: {
    environment: 'happy-dom',
    include: ['tests/**/*.test.js'],
    setupFiles: ['tests/setup.js'],
    // A test's first mount compiles the page's components; on a loaded or
    // two-core machine that alone can pass the default 5 s.
    testTimeout: 20000,
  },
}))
