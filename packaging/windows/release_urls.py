"""The addresses a release points to, from the environment of whoever
publishes it: VOLTIPHON_RELEASE_URL, the base URL of the release's downloads
(and its notes), and VOLTIPHON_PROJECT_URL, the project's home page; each
has a placeholder. Only https is accepted: a winget user's download and a
link in Installed apps must not be open to anyone on the way."""
import os
import re
import sys


def https_only(variable, url):
    if not re.fullmatch(r"https://[^/\s?#@]+(/[^\s?#]*)?", url):
        sys.exit(f"{variable} must be an https:// address with no query or fragment, not {url!r}")
    return url.rstrip("/")


def release_url(version):
    return https_only("VOLTIPHON_RELEASE_URL", os.environ.get("VOLTIPHON_RELEASE_URL")
                      or f"https://example.invalid/voltiphon/releases/{version}")


def project_url():
    return https_only("VOLTIPHON_PROJECT_URL", os.environ.get("VOLTIPHON_PROJECT_URL")
                      or "https://example.invalid/voltiphon")
