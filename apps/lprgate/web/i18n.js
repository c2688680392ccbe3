// lprgate console: every text of the page, one table per language. Chinese
// comes first when the browser prefers it; the switch on the page is
// remembered in this browser.

const messages = {
  en: {
    'title.lanes': 'lprgate — lanes', 'title.history': 'lprgate — history', 'title.day': 'lprgate — the day',
    'nav.lanes': 'Lanes', 'nav.history': 'History', 'nav.day': 'Day',
    'stream.connecting': 'connecting…', 'stream.live': 'live', 'stream.reconnecting': 'reconnecting…',
    'lanes.none': 'no cameras yet', 'lanes.count.one': '1 camera', 'lanes.count': '{n} cameras',
    'lanes.waiting': 'Waiting for cameras to connect…', 'lanes.failed': 'cameras: {error}',
    'wl.all': 'White list to all cameras', 'wl.uploadAll': 'Upload to all', 'wl.upload': 'Upload white list',
    'wl.choose': 'choose a CSV file first', 'wl.tooLarge': 'a white list takes at most 4 MiB', 'wl.uploading': 'uploading {name}…',
    'wl.end': 'white list {state}',
    'wl.state.0': 'waiting', 'wl.state.1': 'started', 'wl.state.2': 'sending', 'wl.state.3': 'ended by the camera',
    'wl.state.4': 'complete', 'wl.state.5': 'failed',
    'tile.online': 'online', 'tile.offline': 'offline', 'tile.offlineBecause': 'offline — {reason}',
    'left.1': 'closed by the camera', 'left.2': 'silent for 30 s', 'left.3': 'stopped reading (its output queue was full)',
    'left.4': 'a send to it failed', 'left.5': "it broke the link's rules", 'left.6': 'the camera server stopped',
    'left.7': 'its device ID is held by an earlier camera', 'left.8': 'it has no usable device ID',
    'store.failing': 'the store is not taking passes', 'store.cannotWrite': 'the store cannot be written: {error}',
    'store.spooled': '{n} passes wait in the spool', 'store.pictures': '{n} pictures wait to be archived',
    'store.lost': '{n} passes lost',
    'tile.noPicture': 'no picture yet', 'tile.picture': 'latest picture',
    'tile.plate': 'Plate', 'tile.colour': 'Colour', 'tile.confidence': 'Confidence', 'tile.time': 'Time', 'tile.head': 'Head',
    'tile.noPlate': '(no plate)', 'tile.rename': 'Name', 'tile.renamePrompt': 'Lane name for {camera} (empty: none)',
    'btn.open': 'Open', 'btn.close': 'Close', 'btn.capture': 'Capture', 'btn.show': 'Show', 'btn.speak': 'Speak',
    'ph.led': 'LED text', 'ph.voice': 'Voice text',
    'action.open': 'open', 'action.close': 'close', 'action.capture': 'capture', 'action.led': 'LED', 'action.voice': 'voice',
    'search.plate': 'Plate', 'search.platePlaceholder': 'any part: 12345, 京A…', 'search.lane': 'Lane', 'search.anyLane': 'any',
    'search.colour': 'Colour', 'search.anyColour': 'any', 'search.from': 'From', 'search.to': 'To',
    'search.noPlate': 'no plate recognised', 'search.go': 'Search', 'search.more': 'Older passes',
    'search.csv': 'Export CSV', 'search.zip': 'Pictures (zip)',
    'search.found.none': 'no passes found', 'search.found.one': '1 pass', 'search.found': '{n} passes', 'search.moreBelow': ' (more below)',
    'col.picture': 'Picture', 'col.time': 'Time', 'col.lane': 'Lane', 'col.plate': 'Plate', 'col.colour': 'Colour',
    'col.confidence': 'Confidence', 'col.head': 'Head',
    'colour.1': 'white', 'colour.2': 'black', 'colour.3': 'blue', 'colour.4': 'yellow', 'colour.5': 'green',
    'day.date': 'Day', 'day.lane': 'Lane', 'day.chart': 'Passes per hour', 'day.today': 'Today', 'day.last': 'Last pass',
    'day.state': 'State', 'day.quiet': 'quiet', 'day.offline': 'offline', 'day.ok': 'ok', 'day.none': 'no lanes yet',
    'day.total': '{n} passes on this day', 'day.hour': '{hour}:00 {n}',
    'lang.switch': '中文',
  },
  zh: {
    'title.lanes': 'lprgate — 车道', 'title.history': 'lprgate — 历史', 'title.day': 'lprgate — 今日概览',
    'nav.lanes': '车道', 'nav.history': '历史记录', 'nav.day': '今日概览',
    'stream.connecting': '正在连接…', 'stream.live': '实时', 'stream.reconnecting': '正在重新连接…',
    'lanes.none': '还没有相机', 'lanes.count.one': '1 台相机', 'lanes.count': '{n} 台相机',
    'lanes.waiting': '等待相机连接…', 'lanes.failed': '相机：{error}',
    'wl.all': '白名单发给所有相机', 'wl.uploadAll': '全部上传', 'wl.upload': '上传白名单',
    'wl.choose': '请先选择 CSV 文件', 'wl.tooLarge': '白名单最多 4 MiB', 'wl.uploading': '正在上传 {name}…',
    'wl.end': '白名单{state}',
    'wl.state.0': '等待中', 'wl.state.1': '已开始', 'wl.state.2': '发送中', 'wl.state.3': '被相机中止',
    'wl.state.4': '已完成', 'wl.state.5': '失败',
    'tile.online': '在线', 'tile.offline': '离线', 'tile.offlineBecause': '离线 — {reason}',
    'left.1': '相机关闭了连接', 'left.2': '30 秒没有数据', 'left.3': '相机停止接收（输出队列已满）',
    'left.4': '向相机发送失败', 'left.5': '相机违反了通信规则', 'left.6': '相机服务器已停止',
    'left.7': '它的设备 ID 已被先连接的相机占用', 'left.8': '它没有可用的设备 ID',
    'store.failing': '数据库不接收通行记录', 'store.cannotWrite': '无法写入数据库：{error}',
    'store.spooled': '{n} 条通行记录在缓冲文件中等待', 'store.pictures': '{n} 张图片等待存档',
    'store.lost': '丢失 {n} 条通行记录',
    'tile.noPicture': '还没有图片', 'tile.picture': '最新图片',
    'tile.plate': '车牌', 'tile.colour': '颜色', 'tile.confidence': '可信度', 'tile.time': '时间', 'tile.head': '抬头',
    'tile.noPlate': '（无车牌）', 'tile.rename': '命名', 'tile.renamePrompt': '{camera} 的车道名称（留空：不命名）',
    'btn.open': '开闸', 'btn.close': '关闸', 'btn.capture': '抓拍', 'btn.show': '显示', 'btn.speak': '播报',
    'ph.led': '显示屏文字', 'ph.voice': '语音文字',
    'action.open': '开闸', 'action.close': '关闸', 'action.capture': '抓拍', 'action.led': '显示屏', 'action.voice': '语音',
    'search.plate': '车牌', 'search.platePlaceholder': '任意部分：12345、京A…', 'search.lane': '车道', 'search.anyLane': '全部',
    'search.colour': '颜色', 'search.anyColour': '全部', 'search.from': '从', 'search.to': '到',
    'search.noPlate': '未识别车牌', 'search.go': '查询', 'search.more': '更早的记录',
    'search.csv': '导出 CSV', 'search.zip': '图片（zip）',
    'search.found.none': '没有找到记录', 'search.found.one': '1 条记录', 'search.found': '{n} 条记录', 'search.moreBelow': '（下面还有）',
    'col.picture': '图片', 'col.time': '时间', 'col.lane': '车道', 'col.plate': '车牌', 'col.colour': '颜色',
    'col.confidence': '可信度', 'col.head': '抬头',
    'colour.1': '白', 'colour.2': '黑', 'colour.3': '蓝', 'colour.4': '黄', 'colour.5': '绿',
    'day.date': '日期', 'day.lane': '车道', 'day.chart': '每小时通行', 'day.today': '今日', 'day.last': '最后通行',
    'day.state': '状态', 'day.quiet': '异常安静', 'day.offline': '离线', 'day.ok': '正常', 'day.none': '还没有车道',
    'day.total': '当天共 {n} 次通行', 'day.hour': '{hour} 点 {n} 次',
    'lang.switch': 'English',
  },
};

function chosen() {
  const kept = window.localStorage.getItem('lprgate-language');
  if (kept === 'zh' || kept === 'en') return kept;
  for (const tag of navigator.languages || [navigator.language || 'en']) {
    const t = tag.toLowerCase();
    if (t === 'zh' || t.startsWith('zh-')) return 'zh';
    if (t === 'en' || t.startsWith('en-')) return 'en';
  }
  return 'en';
}

export let language = chosen();

export function t(key, values) {
  const text = messages[language][key] ?? messages.en[key] ?? key;
  return text.replace(/\{(\w+)\}/g, (_, name) => (values && name in values ? String(values[name]) : ''));
}

// The Accept-Language the API is asked with, so its messages match the page.
export function acceptLanguage() { return language === 'zh' ? 'zh-CN,zh;q=0.9' : 'en'; }

// Every element with data-i18n (text), data-i18n-placeholder or
// data-i18n-alt below root.
export function applyTexts(root) {
  document.documentElement.lang = language === 'zh' ? 'zh-CN' : 'en';
  for (const e of root.querySelectorAll('[data-i18n]')) e.textContent = t(e.dataset.i18n);
  for (const e of root.querySelectorAll('[data-i18n-placeholder]')) e.placeholder = t(e.dataset.i18nPlaceholder);
  for (const e of root.querySelectorAll('[data-i18n-alt]')) e.alt = t(e.dataset.i18nAlt);
}

export function setLanguage(next) {
  language = next;
  window.localStorage.setItem('lprgate-language', next);
  applyTexts(document);
  document.dispatchEvent(new Event('lprgate-language'));
}
