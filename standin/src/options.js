// The stand-in's command line.

export const usage = `usage: main.js [--port N (0 picks a free one; default 47800)]
       [--pages-port N (the https pages; default the port after --port)] [--data DIR] [--balance N]
       [--confirm-sign-in[=SECONDS]] [--stem-format wav|mp3] [--history-rows N] [--ready-file FILE] [--quiet] [--help]`;

export function parseArguments(argv) {
  const options = { port: 47800, dataDir: '', balance: 200, readyFile: '', quiet: false, config: {} };
  for (let i = 0; i < argv.length; i++) {
    const [flag, inline] = argv[i].split(/=(.*)/s, 2);
    const value = () => {
      if (inline !== undefined) return inline;
      if (i + 1 >= argv.length) throw new Error(`${flag} needs a value`);
      return argv[++i];
    };
    const number = (text, min, max) => {
      const n = Number(text);
      if (!Number.isInteger(n) || n < min || n > max) throw new Error(`${flag} takes a whole number from ${min} to ${max}`);
      return n;
    };
    switch (flag) {
      case '--port': options.port = number(value(), 0, 65535); break;
      case '--pages-port': options.pagesPort = number(value(), 0, 65535); break;
      case '--data': options.dataDir = value(); break;
      case '--balance': options.balance = number(value(), 0, 1e9); break;
      case '--ready-file': options.readyFile = value(); break;
      case '--quiet': options.quiet = true; break;
      case '--help': options.help = true; break;
      case '--confirm-sign-in': options.config.confirmSignIn = inline === undefined ? 0 : number(inline, 0, 3600); break;
      case '--history-rows': options.config.historyRows = number(value(), 0, 100000); break;
      case '--stem-format': {
        const format = value();
        if (!['wav', 'mp3'].includes(format)) throw new Error('--stem-format is wav or mp3');
        options.config.stemFormat = format;
        break;
      }
      default: throw new Error(`unknown option ${argv[i]}`);
    }
  }
  return options;
}
