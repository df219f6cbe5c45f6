import { createApp } from 'vue'
import './style.css'
import App from './App.vue'
import { i18n, setLanguage } from './i18n/index.js'
import { browserLanguageTag, chooseLanguage } from './i18n/language.js'
import { installErrorHooks, installRenderErrorHook } from './log/errorHooks.js'
import { logger } from './log/PageLogger.js'
import { isWebMode, platform, pluginVersion } from './bridge/pageInfo.js'
import { refuseFileDrops, reportDragHover } from './app/fileDragGuard.js'
import { reportFirstPaint } from './app/firstPaint.js'

setLanguage(chooseLanguage(undefined, browserLanguageTag()))
installErrorHooks(window)

if (!isWebMode()) {
  refuseFileDrops(window)
  if (platform() === 'windows') reportDragHover(window)
}

const app = createApp(App).use(i18n)
installRenderErrorHook(app)
const version = pluginVersion()
logger.info('ui', version ? `page loaded, plugin ${version}` : 'page loaded, plugin not attached')
app.mount('#app')
reportFirstPaint(performance.now())
