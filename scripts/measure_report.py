"""What the measuring scripts share: their result as one JSON line, and a
command line of subcommands."""

import argparse
import json


def report(result):
    """Prints the result; the exit status says whether it holds an error."""
    print(json.dumps(result))
    return 0 if "error" not in result else 1


def subcommands(doc):
    """A parser whose help is the script's own description, and its subparsers."""
    parser = argparse.ArgumentParser(description=doc, formatter_class=argparse.RawDescriptionHelpFormatter)
    return parser, parser.add_subparsers(dest="command", required=True)
