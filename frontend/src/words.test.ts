// Every text the program can show is true on this computer: no macOS word in the page's sources (comments aside)
// or in the native side's string literals, outside the few uses below that are true here, each with its reason.
// A hit names its file, its line and the text; the test counts nothing.
import { describe, expect, it } from 'vitest';

// The uses that are true here.
const ALLOWED: readonly Use[] = [
  // Cloud providers by their own names, shown only for a folder the provider left on this computer.
  { file: /^frontend\/src\/(ui\/modules\.ts|features\/cloud\/CloudScreen\.tsx)$/, text: /iCloud Drive, Google Drive, Dropbox and OneDrive/ },
  { file: 'frontend/src/ui/modules.ts', text: /keep iCloud files in the cloud only where iCloud runs|feature\('cloud', 'iCloud Drive'\)/ },
  { file: 'core/cloud.cpp', text: /^iCloud Drive$/ },
  { file: 'core/protect.cpp', text: /^This is iCloud Drive\. / },
  // The same folder where nothing syncs it: a copy a Mac left, said to be one.
  { file: 'core/protect.cpp', text: /^This is a copy of a Mac's iCloud Drive\. Nothing syncs it on this computer\.$/ },
  { file: 'core/include/vusk_core/cloud.hpp', text: /^(Quindle can only release iCloud Drive files\.|iCloud did not release it|iCloud agreed, but)/ },
  // An iCloud folder copied from a Mac, said to be one where no iCloud program runs.
  { file: 'frontend/src/features/cloud/rows.ts', text: /No iCloud program runs on this computer|nothing here keeps this folder in step with iCloud/ },
  // The tools' own names: a finder of duplicates and of malware, not the file manager.
  { file: 'frontend/src/features/tools/tools.ts', text: /title: '(Duplicate|Malware) Finder'/ },
  // macOS places the scan and the protection rules read where a home or disk from a Mac holds them.
  { file: 'core/include/vusk_core/scan/skip.hpp', text: /^\/\.Spotlight-V100$/ },
  { file: 'core/protect.cpp', text: /^\/Library\/Apple$/ },
  // What a folder only macOS writes holds, said of a Mac, for a home brought from one.
  { file: 'core/knowledge.cpp', text: /^(macOS updates|macOS's own downloads in progress|A macOS update being prepared by its Software Update\.|App Store downloads|Apps the Mac App Store was downloading or installing\.|iCloud sync state|iCloud's own record of what a Mac synced\.|iCloud Drive sync state|iCloud Drive's own record of what a Mac synced\.|Apple Account sign-in|A Mac's sign-in cache for your Apple Account\.|Apple Account|A Mac's record of your Apple Account's details\.|macOS's own bookkeeping for app containers\.|macOS's own record of the space it can free by itself\.|macOS's help pages, which it fetches again\.)/ },
  { file: 'frontend/src/mock/fixtures.ts', text: /macOS's own downloads in progress/ },
  // What codesign and spctl print, read to tell who signed a program; never shown.
  { file: 'core/security/signature.cpp', text: /^(Apple|Apple System|Mac App Store|Apple Mac OS Application Signing)$/ },
  // The malware rules' file name in the macOS rule folder the check reads.
  { file: /^core\/security\/(rules_engine|checkup_linux)\.cpp$/, text: /^XProtect\.yara$/ },
  // The browser's platform, read to draw Command or Control on key caps; never shown.
  { file: 'frontend/src/ui/key_text.ts', text: /\/Mac\|iPhone\|iPad\// },
  // The App Store's own label, badge and button: shown only for an app whose bundle carries the App Store's
  // receipt, or an update the App Store offers, which only a macOS bundle has.
  // A store app that is no Flatpak app is such a bundle; the store of Flatpak apps is called Flatpak.
  { file: 'frontend/src/features/applications/ApplicationsScreen.tsx', text: /app\.source === 'appStore' && <Badge>\{isFlatpak\(app\) \? 'Flatpak' : 'App Store'\}<\/Badge>/ },
  { file: 'frontend/src/features/applications/rules.ts', text: /\{ id: 'store', label: 'App Store' \}|u\.source === 'appStore' \? '(App Store|Open App Store)'|store\.every\(isFlatpak\) \? 'Flatpak' : 'App Store'/ },
  // spctl's refusal of a bundle: the sentence can only come from a system that has spctl.
  { file: 'core/apps/install.cpp', text: /^Gatekeeper does not accept the update: it is not notarized by Apple\. Nothing was changed\.$/ },
  // The rows and sentences macOS's own tools give (csrutil, spctl, fdesetup, XProtect's record, codesign, tccutil),
  // read only where such a tool is found; this computer's own rows and words are in the *_linux files.
  { file: 'core/security/checkup.cpp', text: /./ },
  { file: 'core/security/signature.cpp', text: /Apple|the Mac that built it/ },
  { file: 'core/security/persistence.cpp', text: /^(Signed by Apple\.|Part of macOS\.)$/ },
  { file: 'core/include/vusk_core/security/actions.hpp', text: /^(macOS did not allow this\.|Only your own launch agents can be removed here\. Use System Settings)/ },
  // The name macOS gives the permission to a music library, read from its own permission table.
  { file: 'core/security/privacy.cpp', text: /^Media and Apple Music$/ },
  // The mock's iCloud Drive folder, a provider a user really has.
  { file: 'frontend/src/mock/fixtures.ts', text: /name: "iCloud Drive", root:/ },
];

// The page's words for macOS places and items whose Linux counterpart is meant (the tray item, the folders apps keep
// their data in), outside the screens about a Mac's own folders and the mock engine's Mac home.
const PLACE = /\b(menu bar|Application Support)\b/i;
const PLACE_OK: readonly Use[] = [
  { file: /^frontend\/src\/(mock|features\/(applications|system_data))\//, text: /./ },
  // Labels stored with each record and read back by My Activity, so the records before and after stay one kind.
  { file: /^frontend\/src\/features\/(menubar\/store|staging\/callers)\.ts$/, text: /'(Junk scan|Malware scan|Junk Cleanup) \(menu bar\)'/ },
];

// A file (or files) and a text: a pattern, or the whole text as it stands.
interface Use {
  file: string | RegExp;
  text: string | RegExp;
}

const WORD = /\b(Mac|macOS|Finder|Dock|Spotlight|Time Machine|System Settings|Quick Look|Gatekeeper|XProtect|iCloud|App Store|Apple)\b/;

const raw = (files: Record<string, unknown>, prefix: string): [string, string][] =>
  Object.entries(files as Record<string, string>).map(([path, text]) => [prefix + path.replace(/^(\.\.\/)+|^\.\//, ''), text]);

// The page's modules (tests and benchmarks aside), below frontend/src.
const PAGE = raw(import.meta.glob(['./**/*.ts', './**/*.tsx', '!./**/*.test.ts', '!./**/*.test.tsx', '!./**/*.bench.ts'],
  { query: '?raw', import: 'default', eager: true }), 'frontend/src/');

// The native sources outside tests: the program, its engine, its shell and the shared code.
const NATIVE = raw(import.meta.glob(['../../apps/**/*.{cpp,hpp,h}', '../../core/**/*.{cpp,hpp,h}', '../../framework/**/*.{cpp,hpp,h}',
  '../../base/**/*.{cpp,hpp,h}', '!../../**/*_test.cpp', '!../../**/testdata/**', '!../../**/testhost_main.cpp'],
{ query: '?raw', import: 'default', eager: true }), '');

interface Text {
  file: string;
  line: number;
  text: string;
}

// A page module's text with its comments blanked (line breaks kept), strings, templates and patterns left whole.
function pageTexts(file: string, source: string): Text[] {
  let out = '';
  let i = 0;
  const n = source.length;
  const skipQuoted = (quote: string) => {
    let j = i + 1;
    while (j < n && source[j] !== quote) j += source[j] === '\\' ? 2 : 1;
    out += source.slice(i, j + 1);
    i = j + 1;
  };
  while (i < n) {
    const c = source[i];
    const d = source[i + 1];
    if (c === '/' && d === '/') {
      while (i < n && source[i] !== '\n') i++;
    } else if (c === '/' && d === '*') {
      const end = source.indexOf('*/', i + 2);
      const stop = end < 0 ? n : end + 2;
      out += source.slice(i, stop).replace(/[^\n]/g, ' ');
      i = stop;
    } else if (c === '"' || c === "'" || c === '`') {
      skipQuoted(c);
    } else if (c === '/' && /(^|[(,=:[!&|?{};+\-*%<>~^]|\breturn)\s*$/.test(out.slice(-40))) {
      // A pattern: up to its closing slash, outside a character class.
      let j = i + 1;
      let inClass = false;
      while (j < n && source[j] !== '\n' && (source[j] !== '/' || inClass)) {
        if (source[j] === '\\') j++;
        else if (source[j] === '[') inClass = true;
        else if (source[j] === ']') inClass = false;
        j++;
      }
      out += source.slice(i, j + 1);
      i = j + 1;
    } else {
      out += c;
      i++;
    }
  }
  return out.split('\n').map((text, k) => ({ file, line: k + 1, text: text.trim() }));
}

// A native source's string literals, plain and raw, each with the line it starts on.
function nativeTexts(file: string, source: string): Text[] {
  const found: Text[] = [];
  let line = 1;
  let i = 0;
  const n = source.length;
  while (i < n) {
    const c = source[i];
    if (c === '\n') {
      line++;
      i++;
    } else if (c === '/' && source[i + 1] === '/') {
      while (i < n && source[i] !== '\n') i++;
    } else if (c === '/' && source[i + 1] === '*') {
      const end = source.indexOf('*/', i + 2);
      const stop = end < 0 ? n : end + 2;
      line += (source.slice(i, stop).match(/\n/g) ?? []).length;
      i = stop;
    } else if (c === '#' && /(^|\n)[ \t]*$/.test(source.slice(Math.max(0, i - 40), i)) && source.startsWith('include', i + 1)) {
      while (i < n && source[i] !== '\n') i++;
    } else if (c === 'R' && source[i + 1] === '"' && !/\w/.test(source[i - 1] ?? '')) {
      const open = source.indexOf('(', i);
      const close = `)${source.slice(i + 2, open)}"`;
      const end = source.indexOf(close, open);
      const text = source.slice(open + 1, end);
      found.push({ file, line, text });
      line += (text.match(/\n/g) ?? []).length;
      i = end + close.length;
    } else if (c === '"' || (c === "'" && !/[0-9a-fA-F]/.test(source[i - 1] ?? ''))) {
      let j = i + 1;
      while (j < n && source[j] !== c && source[j] !== '\n') j += source[j] === '\\' ? 2 : 1;
      if (c === '"') found.push({ file, line, text: source.slice(i + 1, j) });
      i = j + 1;
    } else {
      i++;
    }
  }
  return found;
}

const covers = (use: Use, hit: Text): boolean =>
  (typeof use.file === 'string' ? use.file === hit.file : use.file.test(hit.file)) &&
  (typeof use.text === 'string' ? use.text === hit.text : use.text.test(hit.text));

const TEXTS: Text[] = [
  ...PAGE.flatMap(([file, source]) => pageTexts(file, source)),
  ...NATIVE.flatMap(([file, source]) => nativeTexts(file, source)),
];
const HITS = TEXTS.filter((t) => WORD.test(t.text));

describe('every text is true on this computer', () => {
  it('reads the page and the native side', () => {
    const files = new Set(TEXTS.map((t) => t.file));
    for (const file of ['frontend/src/app/onboarding/Onboarding.tsx', 'apps/desktop/menu.cpp', 'core/knowledge.cpp',
      'framework/gtk/services.cpp'])
      expect(files, file).toContain(file);
    expect([...files].some((f) => f.endsWith('_test.cpp') || f.endsWith('.test.ts'))).toBe(false);
  });

  it('finds a macOS word only where it is true here', () => {
    const stray = HITS.filter((hit) => !ALLOWED.some((u) => covers(u, hit)))
      .map((hit) => `${hit.file}:${hit.line}: ${hit.text}`);
    expect(stray).toEqual([]);
  });

  it('says the Linux place where a macOS place or item is meant', () => {
    const stray = TEXTS.filter((t) => t.file.startsWith('frontend/src/') && PLACE.test(t.text) && !PLACE_OK.some((u) => covers(u, t)))
      .map((hit) => `${hit.file}:${hit.line}: ${hit.text}`);
    expect(stray).toEqual([]);
  });

  it('keeps no allowed use that nothing needs', () => {
    const unused = ALLOWED.filter((u) => !HITS.some((hit) => covers(u, hit))).map((u) => `${u.file} ${u.text}`);
    expect(unused).toEqual([]);
  });

  it.each([
    ['menu.cpp', 'const char* x = "Scan This Mac"; // Finder\n#include "Dock.hpp"\nauto r = R"(Quick Look)";', ['Scan This Mac', 'Quick Look']],
    ['x.tsx', "// Finder\nconst a = 'This Mac'; /* Dock\n */ const b = /x/; <p>Time Machine</p>", ["const a = 'This Mac';", 'const b = /x/; <p>Time Machine</p>']],
  ])('reads the texts of %s and not its comments', (file, source, expected) => {
    const texts = file.endsWith('.cpp') ? nativeTexts(file, source) : pageTexts(file, source);
    expect(texts.filter((t) => WORD.test(t.text)).map((t) => t.text)).toEqual(expected);
  });
});
