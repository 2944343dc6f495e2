import type { MarketOption, VideoBrief, VoiceEntry } from '../../contract/index.ts';
import { VOICE_CATALOG } from '../../contract/index.ts';

const CATEGORIES: Array<{ words: RegExp; cn: string; en: string }> = [
  { words: /杯|壶|锅|碗|厨|餐|保温|cup|mug|bottle|kitchen|pan/i, cn: '家居厨具', en: 'Home & Kitchen' },
  { words: /口红|面霜|精华|护肤|美妆|粉底|香水|lipstick|cream|serum|skin|makeup|perfume/i, cn: '美妆护肤', en: 'Beauty & Skincare' },
  { words: /裙|衣|裤|鞋|帽|外套|T恤|dress|shirt|shoe|jacket|hoodie|pants/i, cn: '服饰鞋包', en: 'Fashion' },
  { words: /耳机|手机|充电|音箱|键盘|鼠标|数码|phone|charger|earbud|headphone|speaker|keyboard/i, cn: '数码电子', en: 'Electronics' },
  { words: /零食|茶|咖啡|饼|糖|果|snack|tea|coffee|cookie|candy/i, cn: '食品饮料', en: 'Food & Drinks' },
  { words: /猫|狗|宠物|pet|cat|dog/i, cn: '宠物用品', en: 'Pet Supplies' },
  { words: /玩具|积木|娃娃|toy|lego|doll/i, cn: '玩具', en: 'Toys' },
];

function hashOf(text: string): number {
  let h = 2166136261;
  for (const ch of text) h = Math.imul(h ^ ch.charCodeAt(0), 16777619) >>> 0;
  return h;
}

function pick<T>(items: readonly T[], seed: number): T {
  const item = items[(seed >>> 0) % items.length];
  if (item === undefined) throw new Error('empty choice');
  return item;
}

export function languageOf(market: MarketOption): 'zh' | 'en' {
  return market === 'cn' ? 'zh' : 'en';
}

/** The opening line, built from the selling point. */
export function hookFor(valueProp: string, market: MarketOption): string {
  const core = valueProp.trim().replace(/[。.!！?？,，;；\s]+$/u, '');
  return market === 'cn' ? `${core}！这一条你一定要看完` : `Stop scrolling: ${core}!`;
}

/** Writes a plausible brief for a product photo and selling point. */
export function writeBrief(input: {
  taskId: string;
  valueProp: string;
  market: MarketOption;
  duration: number;
  image: { mime: string; size: number };
}): VideoBrief {
  const vp = input.valueProp.trim();
  const seed = hashOf(input.taskId + vp);
  const lang = languageOf(input.market);
  const zh = lang === 'zh';
  const cat = CATEGORIES.find((c) => c.words.test(vp));
  const category = cat ? (zh ? cat.cn : cat.en) : zh ? '日用百货' : 'General Merchandise';
  const voices = VOICE_CATALOG.filter((v) => v.language === lang);
  const voice: VoiceEntry = pick(voices, seed);
  const age = 22 + (seed % 12);
  const format = input.image.mime.replace('image/', '').toUpperCase();
  return {
    product_analysis: {
      category,
      identification: zh
        ? `${category}商品实拍图 (${format}), 主体清晰居中, 适合近景展示; 核心卖点: ${vp}`
        : `${category} product photo (${format}), subject centred and sharp, suited to close-ups; key selling point: ${vp}`,
      selling_points: [vp],
      target_audience: zh ? '25-40 岁注重品质的线上消费者' : 'online shoppers aged 25-40 who value quality',
    },
    virtual_creator: {
      age,
      gender: voice.gender,
      ethnicity: zh ? 'East Asian' : pick(['Caucasian', 'Latina', 'Black', 'South Asian'], seed >> 3),
      voice_tone: zh ? pick(['亲切自然', '活泼热情', '沉稳可信'], seed >> 5) : pick(['warm and upbeat', 'calm and trustworthy', 'energetic'], seed >> 5),
      outfit: zh ? '简约休闲装, 浅色系' : 'smart casual, light colours',
      scene: zh ? '明亮的居家桌面, 柔和自然光' : 'bright home tabletop, soft daylight',
    },
    kling_params: {
      model: 'kling-omni',
      mode: 'pro',
      duration: input.duration,
      aspect_ratio: '9:16',
      sound: 'on',
      voice_id: voice.voice_id,
      prompt: zh
        ? `一位${age}岁的${voice.gender === 'female' ? '女' : '男'}性主播手持商品面对镜头讲解: ${vp}. 单镜头, 缓慢推近, 画面干净.`
        : `A ${age}-year-old ${voice.gender} presenter holds the product and talks to camera: ${vp}. Single shot, slow push-in, clean frame.`,
      negative_prompt: 'blurry, distorted hands, extra fingers, watermark, text artifacts',
    },
    recommended_hook: hookFor(vp, input.market),
  };
}
