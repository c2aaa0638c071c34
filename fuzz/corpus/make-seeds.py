#!/usr/bin/env python3
"""Writes the seed corpora: a few small, valid (and some nearly valid) inputs per
fuzz target, one folder per target named after it. Run from anywhere; it
rewrites fuzz/corpus/fuzz_*/ (fuzz_image links to testing/data/image-seeds)."""
import lzma, os, plistlib, shutil, zlib

here = os.path.dirname(os.path.abspath(__file__))
root = os.path.dirname(os.path.dirname(here))


def read(path):
    with open(os.path.join(root, path), 'rb') as f:
        return f.read()


def keyed_archive(objects, top):
    return {'$archiver': 'NSKeyedArchiver', '$version': 100000, '$objects': objects, '$top': top}


UID = plistlib.UID
string_archive = keyed_archive(['$null', 'hello'], {'root': UID(1)})
array_archive = keyed_archive(
    ['$null', {'NS.objects': [UID(2), UID(3)], '$class': UID(4)}, 'a', 42,
     {'$classname': 'NSArray', '$classes': ['NSArray', 'NSObject']}], {'root': UID(1)})
dict_archive = keyed_archive(
    ['$null', {'NS.keys': [UID(2)], 'NS.objects': [UID(3)], '$class': UID(4)}, 'key', b'\x00\x01',
     {'$classname': 'NSDictionary', '$classes': ['NSDictionary', 'NSObject']}], {'root': UID(1)})
info = read('examples/WrenfallNotify.bundle/Info.plist')
sample_plist = {'name': 'wren', 'count': 3, 'ratio': 0.5, 'ok': True, 'data': b'\x01\x02',
                'list': [1, 'two', {'three': 3}]}
payload = read('examples/payloads/media-and-localization.json')
document = b'{"en": {"title": "Hello", "subtitle": "Wren", "body": "A photo."}, "de": {"title": "Hallo"}}'
uuid = b'E621E1F8-C36C-495A-93FC-0C247A3E6E5F'
text = b'The wren sings at dawn; the wren sings at dusk. ' * 4

seeds = {
    'fuzz_data_hex': {'bytes': b'00ab7F10', 'odd': b'abc', 'bad': b'0g'},
    'fuzz_data_base64': {'padded': b'aGVsbG8gd3Jlbg==', 'urlsafe': b'aGVsbG8_d3Jlbi0', 'bad': b'a=b'},
    'fuzz_data_xz': {'text': lzma.compress(text), 'empty': lzma.compress(b'')},
    'fuzz_data_deflate': {'zlib': zlib.compress(text), 'raw': zlib.compress(text)[2:-4]},
    # key-length selector, key, then IV and sealed blocks
    'fuzz_data_decrypt': {'aes128': bytes([0]) + bytes(range(16)) + bytes(range(48)),
                          'aes256': bytes([2]) + bytes(range(32)) + bytes(range(32))},
    'fuzz_data_secure_file': {'short': bytes(range(64)), 'magic': b'OXSF' + bytes(60)},
    'fuzz_lzfse_decode': {n: read('testing/data/lzfse/' + n + '.lzfse')
                          for n in ('empty', 'one_byte', 'sentence', 'lzvn_mix', 'text_4k')},
    'fuzz_bv41_decode': {n: read('testing/data/lz4-bv41/' + n + '.bv41') for n in ('empty', 'small_one_block')},
    'fuzz_property_list': {'info.xml': info, 'sample.bin': plistlib.dumps(sample_plist, fmt=plistlib.FMT_BINARY),
                           'sample.xml': plistlib.dumps(sample_plist), 'openstep': b'{ a = (1, "two"); b = <0102>; }'},
    'fuzz_strings_table': {n + '.strings': read('examples/WrenfallNotify.bundle/%s.lproj/Localizable.strings' % n)
                           for n in ('en', 'de')} | {'dict.bin': plistlib.dumps({'k': 'v'}, fmt=plistlib.FMT_BINARY)},
    'fuzz_json': {'payload': payload, 'document': document, 'numbers': b'[1, -2.5e3, 18446744073709551615, null]'},
    # first byte odd: as it is; even: a binary property list re-encoded as XML first
    'fuzz_keyed_unarchiver': {'string.bin': b'\x01' + plistlib.dumps(string_archive, fmt=plistlib.FMT_BINARY),
                              'array.bin': b'\x01' + plistlib.dumps(array_archive, fmt=plistlib.FMT_BINARY),
                              'dict.xml': b'\x00' + plistlib.dumps(dict_archive, fmt=plistlib.FMT_BINARY)},
    'fuzz_storyboard': {'launch': read('examples/WrenfallNotify.bundle/LaunchScreen.storyboard')},
    'fuzz_transformers': {'text': b'YES', 'array': b'["a", 1, true]', 'dict': b'{"a": {"b": [1.5]}}'},
    'fuzz_url_query': {'items': b'https://example.com/p?a=1&b=two&b=3\nvalue & more',
                       'array': b'https://example.com/?list[]=1&list[]=2&map[k]=v\n'},
    'fuzz_spool_reader': {'records': b'{"name":"opened","at":1.5}\n[1,2,3]\n"text"\n\n',
                          'damaged': b'{"name":"opened"}\n{"name":"clo\n{"a":[[[[1]]]]}\n'},
    'fuzz_http_response': {
        'plain': b'https://example.com/media/wren.jpg\nHTTP/1.1 200 OK\r\nContent-Type: image/JPEG; charset="utf-8"\r\n'
                 b'Content-Length: 1024\r\nContent-Disposition: attachment; filename="wren.jpg"\r\n\r\n',
        'redirect': b'https://example.com/a/b\nHTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 302 Found\r\n'
                    b'Location: ../c?d=e#f\r\nX-Folded: one\r\n two\r\n\r\n',
        'encoded': b'http://localhost/x\nHTTP/2 200\r\ncontent-encoding: gzip\r\ncontent-length: 5\r\n'
                   b'location: http://[::1]:8080/y\r\n\r\n'},
    'fuzz_attachment_type': {
        'png': b'png\n\x89PNG\r\n\x1a\n\x00\x00\x00\rIHDR',
        'jpeg': b'public.jpeg\n\xff\xd8\xff\xe0\x00\x10JFIF\x00',
        'wave': b'WAV\nRIFF\x24\x00\x00\x00WAVEfmt ',
        'mp4': b'mp4\n\x00\x00\x00\x18ftypmp42\x00\x00\x00\x00',
        'heic': b'heic\n\x00\x00\x00\x18ftypheic\x00\x00\x00\x00',
        'mpeg': b'mpg\n\x00\x00\x01\xba\x44\x00\x04\x00',
        'mp3': b'mp3\nID3\x03\x00\x00\x00\x00\x00\x00\xff\xfb\x90\x00'},
    'fuzz_payload': {'full': payload + b'\0' + document,
                     'lpn': read('examples/payloads/lpn-only.json') + b'\0{"en": {"title": 1}}',
                     'bad-url': b'{"notification_id": 1, "asset_url": 5, "localization_url": "not a url"}\0[]'},
    'fuzz_key_value_json': {
        'settings': b'{"volume":3,"name":"a","levels":[0.5,1e-3],"counters":{"x":-9},"enabled":true}',
        'list': b'["a","b"]', 'map': b'{"a":1,"b":2147483647}', 'not-data': b'!"a text value"',
        'wide': b'{"volume":1e300,"name":"","levels":[],"counters":{},"enabled":false}'},
    'fuzz_vendor_identifier': {'file': uuid + b'\n', 'lower': uuid.lower() + b'  \n\n', 'short': uuid[:-1]},
    'fuzz_oxkit_inputs': {
        'sum': b'c' + b'e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855  empty.txt\n'
               b'E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855 *bin.dat\r\n',
        'tag': b'c' + b'SHA256 (a (1).txt) = e3b0c442\nHMAC-SHA256 () = 00\nMD5 (x) =\n',
        'random': b'r--seed\n42\nuint64\ndouble\nint:-5:5\nbelow:7\nbetween:0x1p-3:2.5\nweights:1,0,2.5\nstate',
        'state': b'r--state\n1 2 3\nuint64',
        'key': b'k000102030405060708090a0b0c0d0e0F', 'badkey': b'k00zz'},
}

for name, files in seeds.items():
    folder = os.path.join(here, name)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    for file, data in files.items():
        with open(os.path.join(folder, file), 'wb') as f:
            f.write(data)
link = os.path.join(here, 'fuzz_image')
if not os.path.islink(link):
    os.symlink('../../testing/data/image-seeds', link)
