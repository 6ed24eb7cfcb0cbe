// boltpeer drives an independent implementation of the same file format, as a black box, for
// the engine's interoperability tests and benchmark.
//
//	boltpeer dump FILE          print every entry (see dumpBucket), after a full consistency check
//	boltpeer write FILE         write the peer's scenario: many commits, nested and inline buckets,
//	                            values larger than a page, deletes and rewrites
//	boltpeer bench FILE         run the benchmark workloads, print "name nanoseconds" lines
//	boltpeer same FILE          run the fixed scenario that the engine repeats (see same), copying
//	                            the file to FILE.1 .. FILE.4 after each of its four phases
package main

import (
	"encoding/binary"
	"encoding/hex"
	"fmt"
	"math/rand"
	"os"
	"strings"
	"time"

	"github.com/boltdb/bolt"
)

func fail(format string, args ...interface{}) {
	fmt.Fprintf(os.Stderr, format+"\n", args...)
	os.Exit(1)
}

// dumpBucket prints "B <path>" for a nested bucket and "V <path> <value>" for a value, where the
// path is the hex of each key joined by "/" and the value is hex; entries come in key order.
func dumpBucket(b *bolt.Bucket, prefix []string, out *strings.Builder) {
	c := b.Cursor()
	for k, v := c.First(); k != nil; k, v = c.Next() {
		path := append(append([]string{}, prefix...), hex.EncodeToString(k))
		if v == nil {
			if nested := b.Bucket(k); nested != nil {
				fmt.Fprintf(out, "B %s\n", strings.Join(path, "/"))
				dumpBucket(nested, path, out)
				continue
			}
		}
		fmt.Fprintf(out, "V %s %s\n", strings.Join(path, "/"), hex.EncodeToString(v))
	}
}

func dump(path string) {
	db, err := bolt.Open(path, 0600, &bolt.Options{Timeout: time.Second, ReadOnly: true})
	if err != nil {
		fail("open: %v", err)
	}
	defer db.Close()
	var out strings.Builder
	err = db.View(func(tx *bolt.Tx) error {
		for e := range tx.Check() {
			return fmt.Errorf("check: %v", e)
		}
		c := tx.Cursor()
		for k, _ := c.First(); k != nil; k, _ = c.Next() {
			path := []string{hex.EncodeToString(k)}
			fmt.Fprintf(&out, "B %s\n", path[0])
			dumpBucket(tx.Bucket(k), path, &out)
		}
		return nil
	})
	if err != nil {
		fail("%v", err)
	}
	fmt.Print(out.String())
}

func key(i int) []byte { return []byte(fmt.Sprintf("key-%06d", i)) }

func value(r *rand.Rand, n int) []byte {
	v := make([]byte, n)
	r.Read(v)
	return v
}

func write(path string) {
	db, err := bolt.Open(path, 0600, &bolt.Options{Timeout: time.Second})
	if err != nil {
		fail("open: %v", err)
	}
	defer db.Close()
	r := rand.New(rand.NewSource(7))
	step := 0
	must := func(err error) {
		step++
		if err != nil {
			fail("write step %d: %v", step, err)
		}
	}
	// Many keys over many commits, with a nested bucket that grows past the inline limit.
	for round := 0; round < 20; round++ {
		must(db.Update(func(tx *bolt.Tx) error {
			b, err := tx.CreateBucketIfNotExists([]byte("many"))
			if err != nil {
				return err
			}
			for i := 0; i < 300; i++ {
				if err := b.Put(key(round*300+i), value(r, r.Intn(200))); err != nil {
					return err
				}
			}
			nest, err := tx.CreateBucketIfNotExists([]byte("nest"))
			if err != nil {
				return err
			}
			small, err := nest.CreateBucketIfNotExists([]byte("nested"))
			if err != nil {
				return err
			}
			return small.Put([]byte(fmt.Sprintf("n%02d", round)), value(r, 40))
		}))
	}
	// Inline buckets, a deeper nesting and values larger than a page.
	must(db.Update(func(tx *bolt.Tx) error {
		top, err := tx.CreateBucket([]byte("inline"))
		if err != nil {
			return err
		}
		for i := 0; i < 3; i++ {
			if err := top.Put([]byte{byte('a' + i)}, []byte{byte(i)}); err != nil {
				return err
			}
		}
		deep, err := tx.CreateBucket([]byte("deep"))
		if err != nil {
			return err
		}
		l2, err := deep.CreateBucket([]byte("level2"))
		if err != nil {
			return err
		}
		if _, err := l2.CreateBucket([]byte("empty")); err != nil {
			return err
		}
		big, err := tx.CreateBucket([]byte("big"))
		if err != nil {
			return err
		}
		for i := 0; i < 5; i++ {
			if err := big.Put(key(i), value(r, 5000+i*7000)); err != nil {
				return err
			}
		}
		return nil
	}))
	// Deletes and rewrites.
	for round := 0; round < 10; round++ {
		must(db.Update(func(tx *bolt.Tx) error {
			b := tx.Bucket([]byte("many"))
			for i := 0; i < 6000; i += 2 + round {
				if err := b.Delete(key(i)); err != nil {
					return err
				}
			}
			for i := 0; i < 100; i++ {
				if err := b.Put(key(r.Intn(6000)), value(r, r.Intn(300))); err != nil {
					return err
				}
			}
			return tx.Bucket([]byte("big")).Put(key(round%5), value(r, r.Intn(20000)))
		}))
	}
}

type timing struct {
	name string
	ns   int64
}

func bench(path string, n, commits, gets int) {
	db, err := bolt.Open(path, 0600, &bolt.Options{Timeout: time.Second})
	if err != nil {
		fail("open: %v", err)
	}
	defer db.Close()
	var out []timing
	val := make([]byte, 100)
	keyOf := func(i int) []byte {
		k := make([]byte, 8)
		binary.BigEndian.PutUint64(k, uint64(i))
		return k
	}
	start := time.Now()
	err = db.Update(func(tx *bolt.Tx) error {
		b, err := tx.CreateBucketIfNotExists([]byte("bench"))
		if err != nil {
			return err
		}
		for i := 0; i < n; i++ {
			if err := b.Put(keyOf(i), val); err != nil {
				return err
			}
		}
		return nil
	})
	if err != nil {
		fail("bench: %v", err)
	}
	out = append(out, timing{"puts", time.Since(start).Nanoseconds()})

	start = time.Now()
	for i := 0; i < commits; i++ {
		err = db.Update(func(tx *bolt.Tx) error {
			return tx.Bucket([]byte("bench")).Put(keyOf(n+i), val)
		})
		if err != nil {
			fail("bench: %v", err)
		}
	}
	out = append(out, timing{"commits", time.Since(start).Nanoseconds()})

	r := rand.New(rand.NewSource(1))
	order := make([][]byte, gets)
	for i := range order {
		order[i] = keyOf(r.Intn(n))
	}
	start = time.Now()
	found := 0
	db.View(func(tx *bolt.Tx) error {
		b := tx.Bucket([]byte("bench"))
		for _, k := range order {
			if b.Get(k) != nil {
				found++
			}
		}
		return nil
	})
	out = append(out, timing{"gets", time.Since(start).Nanoseconds()})
	if found != gets {
		fail("bench: %d of %d gets found", found, gets)
	}

	start = time.Now()
	count := 0
	db.View(func(tx *bolt.Tx) error {
		c := tx.Bucket([]byte("bench")).Cursor()
		for k, _ := c.First(); k != nil; k, _ = c.Next() {
			count++
		}
		return nil
	})
	out = append(out, timing{"scan", time.Since(start).Nanoseconds()})
	if count != n+commits {
		fail("bench: scan saw %d entries", count)
	}
	for _, t := range out {
		fmt.Printf("%s %d\n", t.name, t.ns)
	}
}

// same runs a fixed scenario without randomness, one top-level bucket, so that the page images
// it leaves can be compared byte by byte with the engine's: unordered inserts over many commits,
// values of several pages, a nested bucket that outgrows the inline limit, deletes that merge.
func same(path string) {
	db, err := bolt.Open(path, 0600, &bolt.Options{Timeout: time.Second})
	if err != nil {
		fail("open: %v", err)
	}
	val := func(i, n int) []byte {
		v := make([]byte, n)
		for j := range v {
			v[j] = byte(i + j)
		}
		return v
	}
	update := func(fn func(b *bolt.Bucket) error) {
		err := db.Update(func(tx *bolt.Tx) error {
			b, err := tx.CreateBucketIfNotExists([]byte("b"))
			if err != nil {
				return err
			}
			return fn(b)
		})
		if err != nil {
			fail("update: %v", err)
		}
	}
	snap := func(n int) {
		data, err := os.ReadFile(path)
		if err == nil {
			err = os.WriteFile(fmt.Sprintf("%s.%d", path, n), data, 0600)
		}
		if err != nil {
			fail("copy: %v", err)
		}
	}
	for t := 0; t < 30; t++ {
		update(func(b *bolt.Bucket) error {
			for j := 0; j < 100; j++ {
				i := ((t*100 + j) * 37) % 3000
				if err := b.Put(key(i), val(i, (i*13)%250)); err != nil {
					return err
				}
			}
			return nil
		})
	}
	snap(1)
	update(func(b *bolt.Bucket) error {
		if err := b.Put([]byte("big1"), val(1, 3*4096)); err != nil {
			return err
		}
		return b.Put([]byte("big2"), val(2, 10000))
	})
	snap(2)
	for t := 0; t < 12; t++ {
		update(func(b *bolt.Bucket) error {
			n, err := b.CreateBucketIfNotExists([]byte("nested"))
			if err != nil {
				return err
			}
			return n.Put(key(t), val(t, 90))
		})
	}
	snap(3)
	for t := 0; t < 5; t++ {
		update(func(b *bolt.Bucket) error {
			for i := t * 400; i < t*400+300; i++ {
				if err := b.Delete(key(i)); err != nil {
					return err
				}
			}
			return nil
		})
	}
	if err := db.Close(); err != nil {
		fail("close: %v", err)
	}
	snap(4)
}

func main() {
	if len(os.Args) < 3 {
		fail("usage: boltpeer dump|write|bench FILE [n commits gets]")
	}
	switch os.Args[1] {
	case "dump":
		dump(os.Args[2])
	case "write":
		write(os.Args[2])
	case "same":
		same(os.Args[2])
	case "bench":
		var n, commits, gets int
		if len(os.Args) != 6 {
			fail("usage: boltpeer bench FILE n commits gets")
		}
		fmt.Sscan(os.Args[3], &n)
		fmt.Sscan(os.Args[4], &commits)
		fmt.Sscan(os.Args[5], &gets)
		bench(os.Args[2], n, commits, gets)
	default:
		fail("unknown command %q", os.Args[1])
	}
}
